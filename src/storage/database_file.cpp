#include "storage/database_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/files/open_folder.hpp"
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

models::AppError database_folder_refusal(std::string text) {
  return map_database_error(SqliteError{SQLITE_CANTOPEN, std::move(text)});
}

// The folder the file lies in, open, and confirmed to be the pinned folder
// when the database is pinned (the refusal reads as a file that cannot be
// opened, which it is). Unpinned, a folder that cannot be opened is nobody's
// fault here: SQLite's open reports the missing file.
Result<std::optional<platform::OpenFolder>, models::AppError> open_database_folder(const DatabaseFile& database) {
  const std::filesystem::path parent =
      database.path.has_parent_path() ? database.path.parent_path() : std::filesystem::path(".");
  auto opened = database.folder_pin.open(parent);
  if (opened) return std::optional<platform::OpenFolder>(std::move(opened).value());
  if (!database.folder_pin.pins_a_folder()) return std::optional<platform::OpenFolder>();
  return make_err(database_folder_refusal(std::move(opened).error()));
}

// What this call made: the file, empty and owner-only, when nothing was at
// its name in the folder. SQLite would create a missing file with 0644; an
// empty file is a valid empty database, and its journals take the database
// file's mode.
struct MadeDatabaseFile {
  bool made = false;
  platform::FolderIdentity identity;
};

MadeDatabaseFile make_database_file_if_missing(const platform::OpenFolder& folder, const std::string& name) {
  const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  ::fchmod(fd, 0600);
  MadeDatabaseFile made;
  if (auto identity = platform::identity_of_open(fd)) made = MadeDatabaseFile{true, identity.value()};
  ::close(fd);
  return made;
}

// Opens and configures a connection to the file, which is made first where
// it is missing. Once open, the pin is checked again: SQLite opened the file
// by its name, which may have led elsewhere since the folder was confirmed.
// Then the connection is let go, and a file this call made is removed
// again, while it is still the one made.
Result<SqliteConnection, models::AppError> open_configured(const DatabaseFile& database) {
  auto folder = open_database_folder(database);
  if (!folder) return make_err(std::move(folder).error());
  const std::string name = database.path.filename().string();
  const MadeDatabaseFile made =
      folder.value() ? make_database_file_if_missing(*folder.value(), name) : MadeDatabaseFile{};
  auto connection = SqliteConnection::open(database.path, kOpenFlags);
  if (auto held = database.folder_pin.check(); !held) {
    connection = make_err(SqliteError{SQLITE_CANTOPEN, std::string()});  // closes what was opened
    struct stat st {};
    if (made.made && ::fstatat(folder.value()->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        platform::FolderIdentity{st.st_dev, st.st_ino} == made.identity && st.st_size == 0) {
      ::unlinkat(folder.value()->fd(), name.c_str(), 0);
    }
    return make_err(database_folder_refusal(std::move(held).error()));
  }
  if (!connection) return make_err(map_database_error(connection.error()));
  auto configured = connection.value().execute_script(kConnectionScript);
  if (!configured) return make_err(map_database_error(configured.error()));
  return std::move(connection).value();
}

}  // namespace

Result<Unit, models::AppError> init_database(const DatabaseFile& database) {
  // The folder and the file hold the user's prompts and job history: when
  // this step is the first to make them, they are made for the owner only.
  // What already exists keeps its mode, which may be the owner's own choice.
  // A pinned folder exists: it is only ever confirmed, never made again by
  // its name, which may lead elsewhere by now.
  const std::filesystem::path parent = database.path.parent_path();
  if (!parent.empty() && !database.folder_pin.pins_a_folder()) {
    auto created = platform::create_private_folder(parent);
    if (!created) {
      return make_err(models::new_app_error_from_string(models::error_code::kFileSystemError,
                                                        std::string(kFolderNotMadePrefix) + created.error()));
    }
  }
  auto connection = open_configured(database);
  if (!connection) return make_err(std::move(connection).error());
  return run_migrations(connection.value());
}

Result<SqliteConnection, models::AppError> open_connection(const DatabaseFile& database,
                                                           std::chrono::milliseconds busy_timeout) {
  auto connection = open_configured(database);
  if (!connection) return make_err(std::move(connection).error());
  if (busy_timeout != kBusyTimeout) {
    auto shortened =
        connection.value().execute_script("PRAGMA busy_timeout = " + std::to_string(busy_timeout.count()) + ";");
    if (!shortened) return make_err(map_database_error(shortened.error()));
  }
  return connection;
}

}  // namespace tavik::storage
