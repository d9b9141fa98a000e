#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "storage/sqlite_connection.hpp"
#include "storage/sqlite_error.hpp"

struct sqlite3_stmt;

namespace tavik::storage {

// One prepared statement, finalized when the object goes. Parameters are
// numbered from 1 (?1, ?2, ...), result columns from 0. It refers to its
// connection, which must neither move nor close while the statement lives.
//
// Column reads check the value's stored type instead of letting SQLite
// convert it, so a NULL or a number where a text belongs is reported rather
// than silently read as "" or "42".
class SqliteStatement {
 public:
  static Result<SqliteStatement, SqliteError> prepare(const SqliteConnection& connection, std::string_view sql);

  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Texts are copied by SQLite, so the argument need not outlive the call.
  Result<Unit, SqliteError> bind_text(int index, std::string_view text);
  Result<Unit, SqliteError> bind_optional_text(int index, const std::optional<std::string>& text);
  Result<Unit, SqliteError> bind_int64(int index, std::int64_t value);
  Result<Unit, SqliteError> bind_optional_double(int index, std::optional<double> value);
  Result<Unit, SqliteError> bind_null(int index);

  // true: a row is ready to be read; false: the statement has finished.
  Result<bool, SqliteError> step();
  // Steps once where a row must come (counts, pragmas); no row is an error.
  Result<Unit, SqliteError> step_row();
  // Steps to the end, for statements that return no rows.
  Result<Unit, SqliteError> run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();

  // TEXT holding valid UTF-8.
  Result<std::string, SqliteError> column_text(int column) const;
  // As column_text, or none for NULL.
  Result<std::optional<std::string>, SqliteError> column_optional_text(int column) const;
  // REAL, or INTEGER converted, or none for NULL.
  Result<std::optional<double>, SqliteError> column_optional_double(int column) const;
  // INTEGER only.
  Result<std::int64_t, SqliteError> column_int64(int column) const;
  // INTEGER, or none for NULL.
  Result<std::optional<std::int64_t>, SqliteError> column_optional_int64(int column) const;

  // The column's value without a copy, valid until the next step, reset or
  // column call on this column; for hot paths that check the type themselves.
  std::string_view column_text_view(int column) const;

 private:
  SqliteStatement(sqlite3_stmt* stmt, const SqliteConnection& connection) : stmt_(stmt), connection_(&connection) {}
  Result<Unit, SqliteError> check_bind(int rc) const;
  SqliteError type_error(int column, std::string_view expected) const;

  sqlite3_stmt* stmt_ = nullptr;
  const SqliteConnection* connection_ = nullptr;
};

}  // namespace tavik::storage
