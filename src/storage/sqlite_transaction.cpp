/*
 * Implements the transaction that rolls back unless committed. begin runs the opening statement
 * before it constructs the object, so a live SqliteTransaction always starts with an open
 * transaction and keeps it until commit or destruction clears connection_.
 */
#include "storage/sqlite_transaction.hpp"

#include <sqlite3.h>

#include <utility>

namespace tavik::storage {

Result<SqliteTransaction, SqliteError> SqliteTransaction::begin(SqliteConnection& connection,
                                                                std::string_view begin_sql) {
  auto begun = connection.execute_script(begin_sql);
  if (!begun) return make_err(std::move(begun).error());
  return SqliteTransaction(connection);
}

// The moved-from object gets a null connection, so its destructor does nothing.
SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

SqliteTransaction::~SqliteTransaction() { rollback_if_open(); }

void SqliteTransaction::rollback_if_open() noexcept {
  if (connection_ && connection_->in_transaction()) {
    (void)connection_->execute_script("ROLLBACK");
  }
  connection_ = nullptr;
}

Result<Unit, SqliteError> SqliteTransaction::commit() {
  if (!connection_) return make_err(SqliteError{SQLITE_MISUSE, "transaction already ended"});
  auto committed = connection_->execute_script("COMMIT");
  // connection_ is cleared whether COMMIT worked or not, so a second commit gets SQLITE_MISUSE and
  // the destructor does nothing.
  rollback_if_open();
  return committed;
}

}  // namespace tavik::storage
