/*
 * Wraps one prepared SQLite statement: prepare ties it to its connection, the bind calls fill
 * parameters, step, step_row or run drive it, and the column readers take values from the current
 * row. SQLite's own failures come back with the connection's last error; empty statement texts,
 * missing rows and values of the wrong stored type get texts built here. Each column reader checks
 * sqlite3_column_type before reading, and the optional readers turn NULL into none before handing
 * over to the plain one.
 */
#include "storage/sqlite_statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "platform/text/utf8.hpp"

namespace tavik::storage {

namespace {

// Any code other than the four value types, SQLITE_NULL included, is named NULL.
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

Result<SqliteStatement, SqliteError> SqliteStatement::prepare(const SqliteConnection& connection,
                                                              std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // With no tail pointer asked for, only the first statement of the text is compiled and anything
  // after it is ignored.
  const int rc = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // Finalize accepts a null handle as a no-op, so this is harmless however the prepare failed.
    sqlite3_finalize(stmt);
    return make_err(connection.last_error());
  }
  // A text of only whitespace or comments prepares successfully to no statement; it is reported as
  // misuse rather than returning an object with a null handle.
  if (!stmt) return make_err(SqliteError{SQLITE_MISUSE, "statement text holds no statement"});
  return SqliteStatement(stmt, connection);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), connection_(other.connection_) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held before the move is finalized first; a moved-from object holds null, which
    // finalize ignores.
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    connection_ = other.connection_;
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

Result<Unit, SqliteError> SqliteStatement::check_bind(int rc) const {
  // Bind failures, such as an index out of range, leave their text on the connection, so the error
  // is read from there.
  if (rc != SQLITE_OK) return make_err(connection_->last_error());
  return Unit{};
}

Result<Unit, SqliteError> SqliteStatement::bind_text(int index, std::string_view text) {
  // SQLite binds NULL for a null pointer, but an empty text is still a text.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite take its own copy, and the 64-bit call takes text.size() without
  // narrowing.
  return check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<Unit, SqliteError> SqliteStatement::bind_optional_text(int index, const std::optional<std::string>& text) {
  return text ? bind_text(index, *text) : bind_null(index);
}

Result<Unit, SqliteError> SqliteStatement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<Unit, SqliteError> SqliteStatement::bind_optional_double(int index, std::optional<double> value) {
  return value ? check_bind(sqlite3_bind_double(stmt_, index, *value)) : bind_null(index);
}

Result<Unit, SqliteError> SqliteStatement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool, SqliteError> SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  // Any other code, such as busy, constraint or I/O, is an error, whose extended code the
  // connection still holds.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return make_err(connection_->last_error());
}

Result<Unit, SqliteError> SqliteStatement::step_row() {
  auto stepped = step();
  if (!stepped) return make_err(std::move(stepped).error());
  if (!stepped.value()) return make_err(SqliteError{SQLITE_DONE, "query returned no row"});
  return Unit{};
}

Result<Unit, SqliteError> SqliteStatement::run() {
  for (;;) {
    auto stepped = step();
    if (!stepped) return make_err(std::move(stepped).error());
    if (!stepped.value()) return Unit{};
  }
}

void SqliteStatement::reset() {
  // The error of the last step, if any, was already reported by step().
  sqlite3_reset(stmt_);
}

SqliteError SqliteStatement::type_error(int column, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, column);
  // For example, a NULL in column 2 named status, asked for as TEXT, gives "invalid column type
  // NULL at index 2 (status), expected TEXT".
  return SqliteError{SQLITE_MISMATCH, "invalid column type " +
                                          std::string(storage_class_name(sqlite3_column_type(stmt_, column))) +
                                          " at index " + std::to_string(column) + " (" + (name ? name : "?") +
                                          "), expected " + std::string(expected)};
}

std::string_view SqliteStatement::column_text_view(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL value, or a failed conversion, gives a null pointer, read as an empty view.
  if (!text) return {};
  // The length is asked for after column_text, so it counts the bytes of the text just produced.
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::string, SqliteError> SqliteStatement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return make_err(type_error(column, "TEXT"));
  const std::string_view text = column_text_view(column);
  // SQLite stores text bytes without checking their encoding, so invalid UTF-8 is refused here
  // instead of reaching callers.
  if (!platform::is_valid_utf8(text)) {
    const char* name = sqlite3_column_name(stmt_, column);
    return make_err(SqliteError{
        SQLITE_MISMATCH, "invalid UTF-8 text at index " + std::to_string(column) + " (" + (name ? name : "?") + ")"});
  }
  return std::string(text);
}

Result<std::optional<std::string>, SqliteError> SqliteStatement::column_optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto text = column_text(column);
  if (!text) return make_err(std::move(text).error());
  return std::optional<std::string>(std::move(text).value());
}

Result<std::optional<double>, SqliteError> SqliteStatement::column_optional_double(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return std::optional<double>();
    case SQLITE_FLOAT:
      return std::optional<double>(sqlite3_column_double(stmt_, column));
    case SQLITE_INTEGER:
      // An INTEGER such as 3 becomes 3.0; magnitudes above 2^53 may round.
      return std::optional<double>(static_cast<double>(sqlite3_column_int64(stmt_, column)));
    default:
      return make_err(type_error(column, "REAL"));
  }
}

Result<std::int64_t, SqliteError> SqliteStatement::column_int64(int column) const {
  // A REAL such as 3.0 is refused rather than truncated.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return make_err(type_error(column, "INTEGER"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>, SqliteError> SqliteStatement::column_optional_int64(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto value = column_int64(column);
  if (!value) return make_err(std::move(value).error());
  return std::optional<std::int64_t>(value.value());
}

}  // namespace tavik::storage
