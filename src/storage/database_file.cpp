#include "storage/database_file.hpp"

#include <sqlite3.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/files/private_folder.hpp"
#include "storage/migrations.hpp"
#include "storage/store_errors.hpp"

namespace tavik::storage {

Result<std::filesystem::path, models::AppError> database_path(platform::AppHandle& app) {
  const auto& dir = app.app_data_dir();
  if (!dir) {
    return make_err(models::new_app_error_from_string(models::error_code::kDatabaseError,
                                                      std::string(kUnknownFolderPrefix) + dir.error()));
  }
  return dir.value() / "tavik.db";
}

namespace {

// Every way to the file passes here before it opens or makes anything. The
// refusal reads as a file that cannot be opened, which it is.
Result<Unit, models::AppError> check_folder(const DatabaseFile& database) {
  auto held = database.folder_pin.check();
  if (!held) return make_err(map_database_error(SqliteError{SQLITE_CANTOPEN, std::move(held).error()}));
  return Unit{};
}

Result<SqliteConnection, models::AppError> open_configured(const std::filesystem::path& path) {
  auto connection = SqliteConnection::open(path, kOpenFlags);
  if (!connection) return make_err(map_database_error(connection.error()));
  auto configured = connection.value().execute_script(kConnectionScript);
  if (!configured) return make_err(map_database_error(configured.error()));
  return std::move(connection).value();
}

}  // namespace

Result<Unit, models::AppError> init_database(const DatabaseFile& database) {
  if (auto held = check_folder(database); !held) return make_err(std::move(held).error());
  const std::filesystem::path& path = database.path;
  // The folder and the file hold the user's prompts and job history: when
  // this step is the first to make them, they are made for the owner only.
  // What already exists keeps its mode, which may be the owner's own choice.
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    auto created = platform::create_private_folder(parent);
    if (!created) {
      return make_err(models::new_app_error_from_string(models::error_code::kFileSystemError,
                                                        std::string(kFolderNotMadePrefix) + created.error()));
    }
  }
  // SQLite would create a missing file with 0644; an empty file is a valid
  // empty database, and its journals take the database file's mode.
  (void)platform::create_private_file_if_missing(path);
  auto connection = open_configured(path);
  if (!connection) return make_err(std::move(connection).error());
  return run_migrations(connection.value());
}

Result<SqliteConnection, models::AppError> open_connection(const DatabaseFile& database,
                                                           std::chrono::milliseconds busy_timeout) {
  if (auto held = check_folder(database); !held) return make_err(std::move(held).error());
  auto connection = open_configured(database.path);
  if (!connection) return make_err(std::move(connection).error());
  if (busy_timeout != kBusyTimeout) {
    auto shortened =
        connection.value().execute_script("PRAGMA busy_timeout = " + std::to_string(busy_timeout.count()) + ";");
    if (!shortened) return make_err(map_database_error(shortened.error()));
  }
  return connection;
}

}  // namespace tavik::storage
