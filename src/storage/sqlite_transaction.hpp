#pragma once

#include <string_view>

#include "platform/result.hpp"
#include "storage/sqlite_connection.hpp"
#include "storage/sqlite_error.hpp"

namespace tavik::storage {

// A transaction that ends in ROLLBACK unless commit() succeeded, so an early
// return on any error path can never leave part of a change behind.
class SqliteTransaction {
 public:
  // Runs `begin_sql` ("BEGIN DEFERRED", "BEGIN IMMEDIATE").
  static Result<SqliteTransaction, SqliteError> begin(SqliteConnection& connection,
                                                      std::string_view begin_sql = "BEGIN DEFERRED");

  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  // Rolls back whatever is still open on the connection; an error of the
  // ROLLBACK is ignored, as there is nothing better left to do.
  ~SqliteTransaction();

  // Runs COMMIT. When it fails (for instance on a lock), the transaction may
  // still be open; it is rolled back here before the error is returned.
  Result<Unit, SqliteError> commit();

 private:
  explicit SqliteTransaction(SqliteConnection& connection) : connection_(&connection) {}
  void rollback_if_open() noexcept;

  SqliteConnection* connection_ = nullptr;
};

}  // namespace tavik::storage
