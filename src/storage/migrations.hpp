#pragma once

#include <cstdint>

#include "models/app_error.hpp"
#include "platform/result.hpp"
#include "storage/sqlite_connection.hpp"
#include "storage/sqlite_error.hpp"

namespace tavik::storage {

// The schema this program writes; PRAGMA user_version holds it.
inline constexpr std::uint32_t kCurrentSchemaVersion = 2;

// PRAGMA user_version as an unsigned 32-bit number; a negative version is a
// read error.
Result<std::uint32_t, SqliteError> read_user_version(SqliteConnection& connection);

// Brings a file at version 0 or 1 to version 2, page indexes included, and
// gives a file found at version 2 whichever page index it lacks, each in one
// transaction. A later version is left as it is: a newer program may have
// written it, and it still has our columns.
Result<Unit, models::AppError> run_migrations(SqliteConnection& connection);

}  // namespace tavik::storage
