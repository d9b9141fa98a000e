#pragma once

#include <string>

#include "models/app_error.hpp"
#include "platform/json/json_error.hpp"
#include "storage/sqlite_error.hpp"

namespace tavik::storage {

// The two ways a failure inside the store reaches its callers: the database
// layer's text behind "数据库操作失败: ", and the JSON reader's or writer's
// text behind "数据库 JSON 转换失败: ". Both are "database_error" without
// detail, so the interface can treat every store failure alike.
models::AppError map_database_error(const SqliteError& error);
models::AppError map_json_error(const json::Error& error);
models::AppError map_json_error_text(const std::string& message);

}  // namespace tavik::storage
