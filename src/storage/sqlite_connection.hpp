#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"
#include "storage/sqlite_error.hpp"

struct sqlite3;

namespace tavik::storage {

// One open SQLite connection, closed when the object goes. A connection is
// used by one thread at a time (it is opened without SQLite's own mutex).
class SqliteConnection {
 public:
  // Opens `path` (handed to SQLite as UTF-8) with the given sqlite3_open_v2
  // flags. A handle SQLite allocated for a failed open is released here.
  static Result<SqliteConnection, SqliteError> open(const std::filesystem::path& path, int flags);

  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  // Runs every statement of `sql` in turn: each is prepared and stepped once,
  // and rows it returns are ignored. The first failing statement ends the
  // script; those before it stay in effect.
  Result<Unit, SqliteError> execute_script(std::string_view sql);

  // Rows changed by the most recent INSERT, UPDATE or DELETE of this
  // connection (not counting cascades).
  long long changes() const;
  // Rows changed by every INSERT, UPDATE and DELETE that this connection
  // has run since it opened.
  long long total_changes() const;
  // True between BEGIN and the COMMIT or ROLLBACK that ends it.
  bool in_transaction() const;
  // The connection's current error as SQLite words it.
  SqliteError last_error() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  void close() noexcept;

  sqlite3* db_ = nullptr;
};

}  // namespace tavik::storage
