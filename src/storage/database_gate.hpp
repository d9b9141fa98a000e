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

// The gate that the store's writing operations pass before the one above:
// one at a time. SQLite lets one connection write while the others poll for
// the lock, and the polling is not fair: with several of our own writers in
// the database gate at once, one of them could keep losing the lock to the
// others until its busy timeout ran out ("database is locked") while the
// next writers were already queued. Writers that take turns here never wait
// on each other inside SQLite.
platform::AsyncGate& database_write_gate();

}  // namespace tavik::storage
