#include "storage/database_file.hpp"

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

Result<Unit, models::AppError> init_database(const std::filesystem::path& path) {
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
  auto connection = open_connection(path);
  if (!connection) return make_err(std::move(connection).error());
  return run_migrations(connection.value());
}

Result<SqliteConnection, models::AppError> open_connection(const std::filesystem::path& path,
                                                           std::chrono::milliseconds busy_timeout) {
  auto connection = SqliteConnection::open(path, kOpenFlags);
  if (!connection) return make_err(map_database_error(connection.error()));
  auto configured = connection.value().execute_script(kConnectionScript);
  if (!configured) return make_err(map_database_error(configured.error()));
  if (busy_timeout != kBusyTimeout) {
    auto shortened =
        connection.value().execute_script("PRAGMA busy_timeout = " + std::to_string(busy_timeout.count()) + ";");
    if (!shortened) return make_err(map_database_error(shortened.error()));
  }
  return std::move(connection).value();
}

}  // namespace tavik::storage
