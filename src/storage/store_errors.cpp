#include "storage/store_errors.hpp"

namespace tavik::storage {

models::AppError map_database_error(const SqliteError& error) {
  return models::new_app_error_from_string(models::error_code::kDatabaseError, "数据库操作失败: " + error.message);
}

models::AppError map_json_error(const json::Error& error) { return map_json_error_text(error.message()); }

models::AppError map_json_error_text(const std::string& message) {
  return models::new_app_error_from_string(models::error_code::kDatabaseError, "数据库 JSON 转换失败: " + message);
}

}  // namespace tavik::storage
