#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "storage/database_file.hpp"
#include "storage/sqlite_transaction.hpp"
#include "storage/store_errors.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;

namespace {

// Only a lock that another connection holds is worth waiting out; every
// other failure of the store is told apart from it, and so is the same text
// that is no store failure.
TEST(StoreErrors, OnlyALockHeldElsewhereCountsAsBusy) {
  struct Case {
    int code;
    std::string text;
    bool busy;
    std::string message;
  };
  const std::vector<Case> cases = {
      {SQLITE_BUSY, "database is locked", true, "数据库操作失败: database is locked"},
      {SQLITE_BUSY_SNAPSHOT, "database is locked", true, "数据库操作失败: database is locked"},
      {SQLITE_BUSY, "cannot commit transaction - SQL statements in progress", true,
       "数据库操作失败: database is locked"},
      {SQLITE_LOCKED, "database table is locked", true, "数据库操作失败: database table is locked"},
      {SQLITE_LOCKED_SHAREDCACHE, "database schema is locked: main", true, "数据库操作失败: database table is locked"},
      {SQLITE_FULL, "database or disk is full", false, "数据库操作失败: database or disk is full"},
      {SQLITE_READONLY, "attempt to write a readonly database", false,
       "数据库操作失败: attempt to write a readonly database"},
      {SQLITE_IOERR_WRITE, "disk I/O error", false, "数据库操作失败: disk I/O error"},
      {SQLITE_CONSTRAINT_TRIGGER, "injected failure", false, "数据库操作失败: injected failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.text);
    const models::AppError error = storage::map_database_error(storage::SqliteError{c.code, c.text});
    EXPECT_EQ(error.code, "database_error");
    EXPECT_EQ(error.message, c.message);
    EXPECT_FALSE(error.detail);
    EXPECT_EQ(storage::is_database_busy(error), c.busy);
  }
  EXPECT_FALSE(storage::is_database_busy(models::new_app_error("unknown_error", "数据库操作失败: database is locked")));
  EXPECT_FALSE(storage::is_database_busy(storage::map_json_error_text("database is locked")));
  // Word for word what a lock gives, yet made elsewhere (another program's
  // text, say, passed on): no lock.
  for (const char* text : {"数据库操作失败: database is locked", "数据库操作失败: database table is locked"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(storage::is_database_busy(models::new_app_error("database_error", text)));
  }
  // The kind stays behind: the interface sees code, message and detail.
  const models::AppError locked = storage::map_database_error(storage::SqliteError{SQLITE_BUSY, "database is locked"});
  EXPECT_EQ(models::app_error_to_json_value(locked),
            models::app_error_to_json_value(models::new_app_error("database_error", locked.message)));
}

// A connection held by another one past its busy timeout reports what
// is_database_busy recognises; the timeout is the connection's own.
TEST(StoreErrors, AWriteThatOutwaitsItsBusyTimeoutIsBusy) {
  tavik::testing::TempDir temp;
  const auto db = temp.path() / "tavik.db";
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  auto holder = storage::open_connection(storage::DatabaseFile(db));
  ASSERT_TRUE(holder.ok());
  auto held = storage::SqliteTransaction::begin(holder.value(), "BEGIN EXCLUSIVE");
  ASSERT_TRUE(held.ok());

  auto writer = storage::open_connection(storage::DatabaseFile(db), std::chrono::milliseconds(20));
  ASSERT_TRUE(writer.ok());
  auto refused = storage::SqliteTransaction::begin(writer.value(), "BEGIN IMMEDIATE");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(storage::is_database_busy(storage::map_database_error(refused.error())));
  ASSERT_TRUE(held.value().commit().ok());
}

}  // namespace
