#pragma once

#include <chrono>
#include <filesystem>

#include "models/app_error.hpp"
#include "platform/files/folder_pin.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "storage/sqlite_connection.hpp"

namespace tavik::storage {

// Read-write, URI file names, no internal mutex (0x8042): each connection
// lives on one thread for one operation, so SQLite's own mutex would only
// cost time. Not "create": SQLite makes a missing file by its name, which
// may lead into another folder by then; a missing file is made through the
// folder's descriptor before SQLite opens it.
inline constexpr int kOpenFlags = 0x8042;
// Foreign keys are off by default in SQLite and apply per connection, so
// every connection turns them on or the output cascade would not run.
inline constexpr std::string_view kConnectionScript = "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;";
// The busy timeout of that script: how long a statement waits for a lock
// that another connection holds before it fails with "database is locked".
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// How the two faults of the application's folder itself begin their texts:
// a folder that cannot be determined, and one that cannot be made.
inline constexpr std::string_view kUnknownFolderPrefix = "获取数据库目录失败: ";
inline constexpr std::string_view kFolderNotMadePrefix = "创建数据库目录失败: ";

// The database file as its operations reach it: by its path, once the pin
// of the folder it lies in confirms that the path still leads into the
// folder the program holds, and confirmed again once SQLite has opened it.
// SQLite opens by name, so without the pin an operation after the folder was
// moved would use a database in whatever folder has the name by then
// (another start's, say); a missing file is made through the pinned
// folder's descriptor, never by name.
struct DatabaseFile {
  // A file reached by its path alone, nothing pinned (tests, tools). Never
  // made from a path in passing: a caller names the missing pin by writing
  // this out.
  explicit DatabaseFile(std::filesystem::path file) : path(std::move(file)) {}
  DatabaseFile(std::filesystem::path file, platform::FolderPin folder)
      : path(std::move(file)), folder_pin(std::move(folder)) {}

  std::filesystem::path path;
  platform::FolderPin folder_pin;
};

// "tavik.db" in the application's folder. Only computes the path.
Result<std::filesystem::path, models::AppError> database_path(platform::AppHandle& app);

// Creates the folder, opens (creating) the file, migrates it and closes it.
Result<Unit, models::AppError> init_database(const DatabaseFile& database);

// A configured connection for one operation; the caller closes it by letting
// it go. A `busy_timeout` other than kBusyTimeout replaces the script's
// (tests shorten it so that holds of many timeouts pass in moments).
Result<SqliteConnection, models::AppError> open_connection(const DatabaseFile& database,
                                                           std::chrono::milliseconds busy_timeout = kBusyTimeout);

}  // namespace tavik::storage
