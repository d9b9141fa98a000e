#include "storage/file_change_counter.hpp"

#include <sqlite3.h>

#include <array>

#include "storage/sqlite_statement.hpp"

namespace tavik::storage {

namespace {

// Offsets within the 100-byte database header.
constexpr int kWriteVersionOffset = 18;  // 1: rollback journal, 2: write-ahead log
constexpr int kReadVersionOffset = 19;
constexpr int kChangeCounterOffset = 24;  // 4 bytes, big-endian
constexpr int kHeaderPrefix = kChangeCounterOffset + 4;

}  // namespace

std::optional<std::uint32_t> read_file_change_counter(const SqliteConnection& connection) {
  if (!connection.in_transaction()) return std::nullopt;
  // A transaction begun with BEGIN DEFERRED takes its read lock only at its
  // first statement; reading the schema cookie is the cheapest that does.
  // While the lock is held the file holds committed data only: a journal
  // left by a writer that died has been rolled back on taking it.
  {
    auto stmt = SqliteStatement::prepare(connection, "PRAGMA schema_version");
    if (!stmt || !stmt.value().step_row()) return std::nullopt;
  }
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    return std::nullopt;
  }
  std::array<unsigned char, kHeaderPrefix> header{};
  if (file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK) return std::nullopt;
  if (header[kWriteVersionOffset] != 1 || header[kReadVersionOffset] != 1) return std::nullopt;
  return (std::uint32_t{header[kChangeCounterOffset]} << 24) | (std::uint32_t{header[kChangeCounterOffset + 1]} << 16) |
         (std::uint32_t{header[kChangeCounterOffset + 2]} << 8) | std::uint32_t{header[kChangeCounterOffset + 3]};
}

}  // namespace tavik::storage
