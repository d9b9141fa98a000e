#pragma once

#include <cstdint>
#include <optional>

#include "storage/sqlite_connection.hpp"

namespace tavik::storage {

// The change counter in the header of the connection's database file. In
// the rollback-journal mode that the store runs in, every transaction that
// changes the file adds one to it, whichever connection or program commits
// it; a connection that changed nothing leaves it as it was. So two reads
// that give the same number saw the same committed data.
//
// Must be called inside an open transaction (BEGIN ...): the read lock it
// takes then holds until the transaction ends, so no other writer can
// commit between this read and the caller's own statements.
//
// None when the number says nothing: outside a transaction, when the file
// cannot be read, or when the database is in write-ahead-log mode (which
// another program may have switched it to), where commits need not touch
// the counter at all.
std::optional<std::uint32_t> read_file_change_counter(const SqliteConnection& connection);

}  // namespace tavik::storage
