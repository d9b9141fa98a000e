#include "services/settings_file_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <mutex>
#include <system_error>

#include "platform/files/atomic_file.hpp"
#include "platform/files/os_error.hpp"
#include "platform/files/private_folder.hpp"
#include "platform/text/time_text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/uuid.hpp"

namespace tavik::services {

namespace {

constexpr const char* kFileName = "settings.json";
// Links followed at most when looking for the file a link names; more means a
// loop, as for the system's own lookups.
constexpr int kMaxLinkDepth = 40;
constexpr mode_t kSettingsFileMode = 0600;

// Loads and saves of this process take turns: a load removes the temporary
// files that a killed write left behind, which must never be the file of a
// write under way on another thread.
std::mutex& settings_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Reads a whole regular file; the error is the system's text. Anything else
// (a named pipe, a device, a socket) is refused before a byte is read: a pipe
// would block the reading thread for as long as nobody writes to it, and a
// device such as /dev/zero never ends.
Result<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return make_err(platform::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return make_err(platform::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_err(std::string("not a regular file"));
  // Not blocking on open, and checked again on what was opened, in case the
  // path was replaced in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_err(platform::os_error_text(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_err(std::string("not a regular file"));
  }
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return make_err(platform::os_error_text(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// The file that writing `path` must change: the path itself, or the file its
// link (chain) names, so that a link stays a link. A dangling link names a
// file still to be created.
Result<std::filesystem::path, std::string> write_target(std::filesystem::path path) {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return make_err(platform::os_error_text(ec.value()));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return make_err(platform::os_error_text(ELOOP));
}

// Writes the record over the file at `path` (or the file its link names).
// The file holds the API key, so every write leaves it readable by the owner
// alone, whatever mode an older write or a copy gave it. One that is
// read-only (no write permission bit, or not writable by us) is not
// replaced: the atomic rename would otherwise swap a fresh file in under a
// name the owner protected.
Result<Unit, std::string> write_settings_locked(const std::filesystem::path& path,
                                                const models::SettingsFile& settings) {
  auto target = write_target(path);
  if (!target) return make_err("写入设置文件失败: " + target.error());
  struct stat st {};
  if (::stat(target.value().c_str(), &st) == 0) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.value().c_str(), W_OK) != 0) {
      return make_err("写入设置文件失败: " + platform::os_error_text(EACCES));
    }
  }
  auto written = platform::write_file_atomically(target.value(), settings_to_text(settings), kSettingsFileMode);
  if (!written) return make_err("写入设置文件失败: " + written.error());
  return Unit{};
}

// Removes the temporary files that a write killed part-way left beside the
// file it was replacing; each holds a copy of the settings, the key included.
void remove_stray_temporary_files(const std::filesystem::path& path) {
  auto target = write_target(path);
  if (!target) return;
  const std::string prefix = platform::atomic_temp_name_prefix(target.value());
  std::error_code ec;
  for (std::filesystem::directory_iterator it(target.value().parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

}  // namespace

Result<models::SettingsFile, json::Error> parse_settings_text(std::string_view text) {
  return json::read_from_text<models::SettingsFile>(text);
}

std::string settings_to_text(const models::SettingsFile& settings) { return json::to_pretty_text_of(settings); }

Result<std::filesystem::path, std::string> settings_file_path(platform::AppHandle& app) {
  const auto& dir = app.app_data_dir();
  if (!dir) return make_err("获取应用配置目录失败: " + dir.error());
  // The folder holds the API key: made owner-only when created here, and
  // otherwise left with the mode its owner chose.
  auto created = platform::create_private_folder(dir.value());
  if (!created) return make_err("创建应用配置目录失败: " + created.error());
  return dir.value() / kFileName;
}

Result<Unit, std::string> write_settings_file(platform::AppHandle& app, const models::SettingsFile& settings) {
  auto path = settings_file_path(app);
  if (!path) return make_err(std::move(path).error());
  const std::lock_guard lock(settings_file_mutex());
  return write_settings_locked(path.value(), settings);
}

Result<models::SettingsFile, std::string> load_settings(platform::AppHandle& app) {
  auto path = settings_file_path(app);
  if (!path) return make_err(std::move(path).error());
  const std::lock_guard lock(settings_file_mutex());
  remove_stray_temporary_files(path.value());
  struct stat st {};
  if (::stat(path.value().c_str(), &st) != 0) {
    // Only a file that is not there means "first start"; any other failure to
    // look at it must not lead to overwriting a stored key with defaults.
    if (errno != ENOENT) return make_err("读取设置文件失败: " + platform::os_error_text(errno));
    models::SettingsFile defaults = models::default_settings();
    auto written = write_settings_locked(path.value(), defaults);
    if (!written) return make_err(std::move(written).error());
    return defaults;
  }
  auto text = read_regular_file(path.value());
  if (!text) return make_err("读取设置文件失败: " + text.error());
  if (!platform::is_valid_utf8(text.value()))
    return make_err(std::string("读取设置文件失败: stream did not contain valid UTF-8"));
  auto parsed = parse_settings_text(text.value());
  if (!parsed) return make_err("解析设置文件失败: " + parsed.error().message());
  models::SettingsFile settings = std::move(parsed).value();
  if (settings.schemaVersion < models::kSettingsSchemaVersion) {
    // Version 0 and 1 files used 120 minutes as their default limit; version 2
    // files chose it deliberately.
    if (settings.schemaVersion <= 1 && settings.autoSyncLimitMinutes == 120) settings.autoSyncLimitMinutes = 0;
    if (settings.videoTaskCreateTimeoutSeconds == 0) settings.videoTaskCreateTimeoutSeconds = 600;
    settings.schemaVersion = models::kSettingsSchemaVersion;
    // A failed write-back only means the upgrade is repeated next time.
    (void)write_settings_locked(path.value(), settings);
  }
  return settings;
}

Result<Unit, std::string> set_aside_settings_file(platform::AppHandle& app) {
  const auto& dir = app.app_data_dir();
  if (!dir) return Unit{};
  const std::filesystem::path path = dir.value() / kFileName;
  const std::lock_guard lock(settings_file_mutex());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Unit{};
    return make_err(platform::os_error_text(errno));
  }
  std::string stamp = platform::now_utc_text();
  for (char& c : stamp) {
    if (c == ':') c = '-';
  }
  const std::filesystem::path aside =
      dir.value() / (std::string(kFileName) + ".unreadable-" + stamp + "-" + platform::new_uuid_v4().substr(0, 8));
  if (::rename(path.c_str(), aside.c_str()) != 0) return make_err(platform::os_error_text(errno));
  return Unit{};
}

}  // namespace tavik::services
