#include "services/settings_file_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/files/atomic_file.hpp"
#include "platform/files/open_folder.hpp"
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

// Where a write of the settings file lands: a name in an open folder.
// `folder` is the descriptor the name is relative to: the settings folder's,
// or `owned` when a link led to another folder.
struct SettingsFilePlace {
  std::optional<platform::OpenFolder> owned;
  int folder = -1;
  std::string name;
};

// Reads a whole regular file at `name` in `folder`; the error is the
// system's text. Anything else (a named pipe, a device, a socket) is refused
// before a byte is read: a pipe would block the reading thread for as long
// as nobody writes to it, and a device such as /dev/zero never ends.
Result<std::string, std::string> read_regular_file_at(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) != 0) return make_err(platform::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return make_err(platform::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_err(std::string("not a regular file"));
  // Not blocking on open, and checked again on what was opened, in case the
  // name was replaced in between.
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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

// The file that writing the settings file must change: the file itself, or
// the file its link (chain) names, so that a link stays a link. A dangling
// link names a file still to be created. A relative link is followed from
// the folder it lies in, through that folder's descriptor.
Result<SettingsFilePlace, std::string> settings_write_place(const platform::OpenFolder& settings_folder) {
  SettingsFilePlace place;
  place.folder = settings_folder.fd();
  place.name = kFileName;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(place.folder, place.name.c_str(), target.data(), target.size());
    if (n < 0) {
      // Not a link, or nothing there: the name itself is written.
      if (errno == EINVAL || errno == ENOENT) return place;
      return make_err(platform::os_error_text(errno));
    }
    target.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(target);
    const std::string name = next.filename().string();
    if (name.empty() || name == "." || name == "..") return make_err(platform::os_error_text(EISDIR));
    const std::filesystem::path parent = next.has_parent_path() ? next.parent_path() : std::filesystem::path(".");
    auto opened = platform::OpenFolder::open_at(next.is_absolute() ? AT_FDCWD : place.folder, parent);
    if (!opened) return make_err(platform::os_error_text(opened.error()));
    place.owned = std::move(opened).value();
    place.folder = place.owned->fd();
    place.name = name;
  }
  return make_err(platform::os_error_text(ELOOP));
}

// Writes the record over the settings file (or the file its link names) in
// `folder`; with CreateOnly, only where nothing is there: then false when a
// file is there by the time it would be put in place, which stays as it is.
// The file holds the API key, so every write leaves it readable by the owner
// alone, whatever mode an older write or a copy gave it. One that is
// read-only (no write permission bit, or not writable by us) is not
// replaced: the atomic rename would otherwise swap a fresh file in under a
// name the owner protected.
Result<bool, std::string> write_settings_locked(const platform::OpenFolder& folder,
                                                const models::SettingsFile& settings,
                                                platform::AtomicPlacing placing = platform::AtomicPlacing::Replace) {
  auto place = settings_write_place(folder);
  if (!place) return make_err("写入设置文件失败: " + place.error());
  const SettingsFilePlace& at = place.value();
  struct stat st {};
  if (::fstatat(at.folder, at.name.c_str(), &st, 0) == 0) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::faccessat(at.folder, at.name.c_str(), W_OK, 0) != 0) {
      return make_err("写入设置文件失败: " + platform::os_error_text(EACCES));
    }
  }
  auto written =
      platform::write_file_atomically_at(at.folder, at.name, settings_to_text(settings), kSettingsFileMode, placing);
  if (!written) {
    if (placing == platform::AtomicPlacing::CreateOnly && written.error() == EEXIST) return false;
    return make_err("写入设置文件失败: " + platform::os_error_text(written.error()));
  }
  return true;
}

// Removes the temporary files that a write killed part-way left beside the
// file it was replacing; each holds a copy of the settings, the key included.
void remove_stray_temporary_files(const platform::OpenFolder& settings_folder) {
  auto place = settings_write_place(settings_folder);
  if (!place) return;
  const SettingsFilePlace& at = place.value();
  // The listing reads through a descriptor of its own (the same folder), so
  // that the folder's own stays as it was for the callers after this.
  const int listing = ::openat(at.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  const std::string prefix = platform::atomic_temp_name_prefix(at.name);
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    struct stat st {};
    if (::fstatat(at.folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(at.folder, name.c_str(), 0);
    }
  }
  ::closedir(entries);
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

Result<platform::OpenFolder, std::string> open_settings_folder(platform::AppHandle& app) {
  const auto& dir = app.app_data_dir();
  if (!dir) return make_err("获取应用配置目录失败: " + dir.error());
  // A pinned folder exists (the program made it before pinning it) and is
  // never made again by its name, which may lead elsewhere by now: a folder
  // made there would be nobody's.
  if (!app.app_data_pin().pins_a_folder()) {
    auto created = platform::create_private_folder(dir.value());
    if (!created) return make_err("创建应用配置目录失败: " + created.error());
  }
  // The name was checked above; only the descriptor confirmed here is used
  // from now on, so a folder swapped in since then is refused, not written.
  auto opened = app.app_data_pin().open(dir.value());
  if (!opened) return make_err("获取应用配置目录失败: " + opened.error());
  return std::move(opened).value();
}

Result<Unit, std::string> write_settings_file(const platform::OpenFolder& folder,
                                              const models::SettingsFile& settings) {
  const std::lock_guard lock(settings_file_mutex());
  auto written = write_settings_locked(folder, settings);
  if (!written) return make_err(std::move(written).error());
  return Unit{};
}

Result<Unit, std::string> write_settings_file(platform::AppHandle& app, const models::SettingsFile& settings) {
  auto folder = open_settings_folder(app);
  if (!folder) return make_err(std::move(folder).error());
  return write_settings_file(folder.value(), settings);
}

Result<models::SettingsFile, std::string> load_settings(const platform::OpenFolder& folder) {
  const std::lock_guard lock(settings_file_mutex());
  remove_stray_temporary_files(folder);
  struct stat st {};
  if (::fstatat(folder.fd(), kFileName, &st, 0) != 0) {
    // Only a file that is not there means "first start"; any other failure to
    // look at it must not lead to overwriting a stored key with defaults.
    if (errno != ENOENT) return make_err("读取设置文件失败: " + platform::os_error_text(errno));
    // The defaults go only where there is still no file when they are put in
    // place: one that appeared meanwhile (another program's save, say) is
    // read like any other instead.
    models::SettingsFile defaults = models::default_settings();
    auto written = write_settings_locked(folder, defaults, platform::AtomicPlacing::CreateOnly);
    if (!written) return make_err(std::move(written).error());
    if (written.value()) return defaults;
  }
  auto text = read_regular_file_at(folder.fd(), kFileName);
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
    (void)write_settings_locked(folder, settings);
  }
  return settings;
}

Result<models::SettingsFile, std::string> load_settings(platform::AppHandle& app) {
  auto folder = open_settings_folder(app);
  if (!folder) return make_err(std::move(folder).error());
  return load_settings(folder.value());
}

Result<Unit, std::string> set_aside_settings_file(platform::AppHandle& app) {
  // No folder, no file to keep.
  auto folder = open_settings_folder(app);
  if (!folder) return Unit{};
  return set_aside_settings_file(folder.value());
}

Result<Unit, std::string> set_aside_settings_file(const platform::OpenFolder& folder) {
  const std::lock_guard lock(settings_file_mutex());
  struct stat st {};
  if (::fstatat(folder.fd(), kFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Unit{};
    return make_err(platform::os_error_text(errno));
  }
  std::string stamp = platform::now_utc_text();
  for (char& c : stamp) {
    if (c == ':') c = '-';
  }
  const std::string aside =
      std::string(kFileName) + ".unreadable-" + stamp + "-" + platform::new_uuid_v4().substr(0, 8);
  if (::renameat(folder.fd(), kFileName, folder.fd(), aside.c_str()) != 0) {
    return make_err(platform::os_error_text(errno));
  }
  return Unit{};
}

}  // namespace tavik::services
