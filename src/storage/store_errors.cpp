/*
 * Turns SQLite and JSON failures into kDatabaseError AppErrors, and gives lock failures a kind
 * that is_database_busy checks.
 */
#include "storage/store_errors.hpp"

#include <sqlite3.h>

namespace tavik::storage {

namespace {

constexpr std::string_view kDatabaseErrorPrefix = "数据库操作失败: ";

bool is_lock_code(int code) {
  // Extended result codes keep the primary code in the low byte. Masking with 0xff maps every
  // extended BUSY or LOCKED form onto its plain code.
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The text comes from sqlite3_errstr of the primary code, not from error.message, so every lock
// variant reads the same.
std::string lock_message(int code) { return std::string(kDatabaseErrorPrefix) + sqlite3_errstr(code & 0xff); }

}  // namespace

models::AppError map_database_error(const SqliteError& error) {
  if (is_lock_code(error.code)) {
    models::AppError busy =
        models::new_app_error_from_string(models::error_code::kDatabaseError, lock_message(error.code));
    busy.kind = models::ErrorKind::DatabaseBusy;
    return busy;
  }
  return models::new_app_error_from_string(models::error_code::kDatabaseError,
                                           std::string(kDatabaseErrorPrefix) + error.message);
}

bool is_database_busy(const models::AppError& error) {
  // Both fields are checked, so the DatabaseBusy kind under any other code does not count as busy.
  return error.code == models::error_code::kDatabaseError && error.kind == models::ErrorKind::DatabaseBusy;
}

models::AppError map_json_error(const json::Error& error) { return map_json_error_text(error.message()); }

models::AppError map_json_error_text(const std::string& message) {
  return models::new_app_error_from_string(models::error_code::kDatabaseError, "数据库 JSON 转换失败: " + message);
}

}  // namespace tavik::storage
