#include "storage/store_errors.hpp"

namespace tavik::storage {

namespace {

constexpr std::string_view kDatabaseErrorPrefix = "数据库操作失败: ";

}  // namespace

models::AppError map_database_error(const SqliteError& error) {
  return models::new_app_error_from_string(models::error_code::kDatabaseError,
                                           std::string(kDatabaseErrorPrefix) + error.message);
}

models::AppError map_json_error(const json::Error& error) { return map_json_error_text(error.message()); }

models::AppError map_json_error_text(const std::string& message) {
  return models::new_app_error_from_string(models::error_code::kDatabaseError, "数据库 JSON 转换失败: " + message);
}

}  // namespace tavik::storage
