#pragma once

#include "platform/async/async_gate.hpp"

namespace tavik::storage {

// The gate in front of every database operation of the store, shared by the
// whole process: about one operation per processor at a time, the others
// waiting their turn in the order they came without holding a thread.
// SQLite serialises writers on the file anyway; hundreds of connections at
// once only make each writer wait out the others, and past the busy timeout
// a burst of commands would fail with "database is locked" for load alone.
platform::AsyncGate& database_gate();

}  // namespace tavik::storage
