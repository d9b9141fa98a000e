#include "storage/sqlite_connection.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace tavik::storage {

namespace {

// SQLite's memory statistics take one process-wide lock around every
// allocation of every connection; with dozens of connections at work that
// lock was a third of the time spent. The setting only takes before SQLite
// initialises itself, which its first use does, so it is made while the
// program loads, before any code can open a connection.
[[maybe_unused]] const bool kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

}  // namespace

Result<SqliteConnection, SqliteError> SqliteConnection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const std::string utf8 = path.string();
  const int rc = sqlite3_open_v2(utf8.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError error{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return make_err(std::move(error));
  }
  // Extended codes tell "database is locked" apart from other busy states in
  // the code we keep; the texts are the same either way.
  sqlite3_extended_result_codes(db, 1);
  return SqliteConnection(db);
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::close() noexcept {
  // close_v2 defers the real close until every statement is finalized, so a
  // statement that outlives its connection by mistake cannot use freed memory.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Unit, SqliteError> SqliteConnection::execute_script(std::string_view sql) {
  const char* next = sql.data();
  const char* const end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &stmt, &tail);
    if (rc != SQLITE_OK) return make_err(last_error());
    next = tail;
    // Whitespace and comments between statements prepare to nothing.
    if (!stmt) continue;
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      SqliteError error = last_error();
      sqlite3_finalize(stmt);
      return make_err(std::move(error));
    }
    sqlite3_finalize(stmt);
  }
  return Unit{};
}

long long SqliteConnection::changes() const { return sqlite3_changes64(db_); }

long long SqliteConnection::total_changes() const { return sqlite3_total_changes64(db_); }

bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

SqliteError SqliteConnection::last_error() const {
  return SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

}  // namespace tavik::storage
