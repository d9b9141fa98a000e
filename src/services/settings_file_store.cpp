#include "services/settings_file_store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/atomic_file.hpp"
#include "platform/files/os_error.hpp"
#include "platform/text/time_text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/uuid.hpp"

namespace tavik::services {

namespace {

constexpr const char* kFileName = "settings.json";

// Reads a whole file; the error is the system's text.
Result<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_err(platform::os_error_text(errno));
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

}  // namespace

Result<models::SettingsFile, json::Error> parse_settings_text(std::string_view text) {
  return json::read_from_text<models::SettingsFile>(text);
}

std::string settings_to_text(const models::SettingsFile& settings) { return json::to_pretty_text_of(settings); }

Result<std::filesystem::path, std::string> settings_file_path(platform::AppHandle& app) {
  const auto& dir = app.app_data_dir();
  if (!dir) return make_err("获取应用配置目录失败: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(dir.value(), ec);
  if (ec) return make_err("创建应用配置目录失败: " + platform::os_error_text(ec.value()));
  // The folder holds the API key: keep it to its owner.
  ::chmod(dir.value().c_str(), 0700);
  return dir.value() / kFileName;
}

Result<Unit, std::string> write_settings_file(platform::AppHandle& app, const models::SettingsFile& settings) {
  auto path = settings_file_path(app);
  if (!path) return make_err(std::move(path).error());
  auto written = platform::write_file_atomically(path.value(), settings_to_text(settings), 0600);
  if (!written) return make_err("写入设置文件失败: " + written.error());
  return Unit{};
}

Result<models::SettingsFile, std::string> load_settings(platform::AppHandle& app) {
  auto path = settings_file_path(app);
  if (!path) return make_err(std::move(path).error());
  struct stat st{};
  if (::stat(path.value().c_str(), &st) != 0) {
    // Only a file that is not there means "first start"; any other failure to
    // look at it must not lead to overwriting a stored key with defaults.
    if (errno != ENOENT) return make_err("读取设置文件失败: " + platform::os_error_text(errno));
    models::SettingsFile defaults = models::default_settings();
    auto written = write_settings_file(app, defaults);
    if (!written) return make_err(std::move(written).error());
    return defaults;
  }
  auto text = read_whole_file(path.value());
  if (!text) return make_err("读取设置文件失败: " + text.error());
  if (!platform::is_valid_utf8(text.value())) return make_err(std::string("读取设置文件失败: stream did not contain valid UTF-8"));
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
    (void)write_settings_file(app, settings);
  }
  return settings;
}

Result<Unit, std::string> set_aside_settings_file(platform::AppHandle& app) {
  const auto& dir = app.app_data_dir();
  if (!dir) return Unit{};
  const std::filesystem::path path = dir.value() / kFileName;
  struct stat st{};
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
