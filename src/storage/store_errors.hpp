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
//
// A lock that another connection held past the busy timeout (SQLITE_BUSY,
// SQLITE_LOCKED, in any of their extended forms) is worded as SQLite words
// the plain code, and marked as such (ErrorKind::DatabaseBusy): a failure
// that only reads like one (the same text in a message of the service, say)
// is no lock.
models::AppError map_database_error(const SqliteError& error);
models::AppError map_json_error(const json::Error& error);
models::AppError map_json_error_text(const std::string& message);

// Whether the store refused because another connection (another program,
// most likely: a backup, a browser of SQLite files) held the database for
// longer than the busy timeout. Unlike a full disk or a read-only file,
// that passes once the other side lets go, so trying again is worth it.
bool is_database_busy(const models::AppError& error);

}  // namespace tavik::storage
