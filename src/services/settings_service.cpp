/*
 * Turns entered settings into the stored settings file and the public view of them, and resolves
 * the values other services take from the settings. persist_settings validates the input and opens
 * the settings folder once. It loads the stored record through that folder, setting an unreadable
 * file aside, then overlays the trimmed inputs, checks the output folder and writes the record
 * back through the same folder. build_public_settings hides the key behind a hint of its last four
 * characters, while resolve_base_url and load_polling_settings only read.
 */
#include "services/settings_service.hpp"

#include "models/service_defaults.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/unicode_trim.hpp"
#include "services/settings_file_store.hpp"

namespace tavik::services {

namespace {

std::string_view trim(std::string_view s) { return platform::trim_unicode_whitespace(s); }

std::string strip_trailing_slashes(std::string_view s) { return std::string(platform::strip_trailing(s, '/')); }

// The first broken rule wins and nullopt means the input may be saved. Polling must be at least 2
// seconds, the auto-sync limit 0 or 5..1440 minutes (3 is refused, 0 and 1440 pass), and the
// create timeout 60..3600 seconds inclusive.
std::optional<std::string> validate(const models::SaveSettingsInput& input) {
  if (trim(input.apiBaseUrl).empty()) return "Tavik API Base URL 不能为空";
  if (input.pollingIntervalSeconds < 2) return "视频轮询间隔不能小于 2 秒";
  if (input.autoSyncLimitMinutes != 0 && (input.autoSyncLimitMinutes < 5 || input.autoSyncLimitMinutes > 1440)) {
    return "自动同步时限为 0（不限制）或在 5 到 1440 分钟之间";
  }
  if (input.videoTaskCreateTimeoutSeconds < 60 || input.videoTaskCreateTimeoutSeconds > 3600) {
    return "视频创建请求超时必须在 60 到 3600 秒之间";
  }
  return std::nullopt;
}

// The last four code points of a UTF-8 text (all of them when fewer).
std::string last_four_characters(std::string_view s) {
  std::size_t start = s.size();
  // Walks back from the end and counts only lead bytes (any byte not of the form 10xxxxxx), so
  // start stops on the first byte of the fourth character from the end; for "ab€" (three
  // characters, five bytes) start reaches 0 and the whole text is returned.
  for (int count = 0; count < 4 && start > 0;) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xc0) != 0x80) ++count;
  }
  return std::string(s.substr(start));
}

}  // namespace

models::PublicSettings build_public_settings(const models::SettingsFile& s) {
  models::PublicSettings p;
  p.apiBaseUrl = s.apiBaseUrl;
  // A key that is absent or only whitespace counts as none; the hint comes from the trimmed key,
  // so " sk-abcd1234 " gives "••••1234".
  const std::string_view key = s.apiKey ? trim(*s.apiKey) : std::string_view();
  p.hasApiKey = !key.empty();
  if (p.hasApiKey) p.apiKeyHint = "••••" + last_four_characters(key);
  p.defaultImageModel = s.defaultImageModel;
  p.defaultVideoModel = s.defaultVideoModel;
  p.outputDir = s.outputDir;
  p.pollingIntervalSeconds = s.pollingIntervalSeconds;
  p.autoSyncLimitMinutes = s.autoSyncLimitMinutes;
  p.videoTaskCreateTimeoutSeconds = s.videoTaskCreateTimeoutSeconds;
  p.autoDownload = s.autoDownload;
  p.saveRawParams = s.saveRawParams;
  return p;
}

Result<std::string, std::string> effective_output_dir(platform::AppHandle& app, std::string_view output_dir) {
  const std::string_view trimmed = trim(output_dir);
  // A non-blank folder must start with "/" and is returned trimmed; a blank one falls back to
  // "output" inside the application data folder, whose lookup can itself fail.
  if (!trimmed.empty()) {
    if (trimmed.front() != '/') return make_err(std::string("默认输出目录必须是绝对路径"));
    return std::string(trimmed);
  }
  const auto& dir = app.app_data_dir();
  if (!dir) return make_err("获取应用数据目录失败: " + dir.error());
  return (dir.value() / "output").string();
}

Result<models::PublicSettings, std::string> persist_settings(platform::AppHandle& app,
                                                             const models::SaveSettingsInput& input) {
  if (auto failure = validate(input)) return make_err(std::move(*failure));

  // Read, set aside and written through one descriptor of the folder: a
  // folder swapped in under its name meanwhile is neither read nor written,
  // and the stored file is never replaced by the defaults because another
  // folder had none.
  auto folder = open_settings_folder(app);
  // The defaults stand when the folder cannot be opened or the file had to be set aside; the
  // entered values then overwrite most fields in any case.
  models::SettingsFile settings = models::default_settings();
  if (folder) {
    auto loaded = load_settings(folder.value());
    if (loaded) {
      settings = std::move(loaded).value();
    } else {
      // Starting over from the defaults would overwrite a file we could not
      // read, and with it a stored key: keep that file under another name.
      auto aside = set_aside_settings_file(folder.value());
      if (!aside) return make_err("无法保留无法读取的设置文件: " + aside.error());
    }
  }

  // Every field is replaced by the entered value except the key, which is kept when the input
  // leaves it absent or blank, so saving without retyping the key does not erase it.
  settings.apiBaseUrl = strip_trailing_slashes(trim(input.apiBaseUrl));
  if (input.apiKey) {
    const std::string_view key = trim(*input.apiKey);
    if (!key.empty()) settings.apiKey = std::string(key);
  }
  settings.defaultImageModel = std::string(trim(input.defaultImageModel));
  settings.defaultVideoModel = std::string(trim(input.defaultVideoModel));
  settings.outputDir = std::string(trim(input.outputDir));
  settings.pollingIntervalSeconds = input.pollingIntervalSeconds;
  settings.autoSyncLimitMinutes = input.autoSyncLimitMinutes;
  settings.videoTaskCreateTimeoutSeconds = input.videoTaskCreateTimeoutSeconds;
  settings.autoDownload = input.autoDownload;
  settings.saveRawParams = input.saveRawParams;

  // The output folder is checked before the folder-open failure is reported, so a relative output
  // folder is the error shown even when the settings folder could not be opened; nothing is
  // written in either case.
  auto output_dir = effective_output_dir(app, settings.outputDir);
  if (!output_dir) return make_err(std::move(output_dir).error());
  if (!folder) return make_err(std::move(folder).error());
  auto written = write_settings_file(folder.value(), settings);
  if (!written) return make_err(std::move(written).error());
  // The view describes the record just written, and the effective output folder is filled in here
  // because build_public_settings leaves it empty.
  models::PublicSettings view = build_public_settings(settings);
  view.effectiveOutputDir = std::move(output_dir).value();
  return view;
}

std::string resolve_base_url(std::string_view requested, std::string_view stored) {
  const std::string_view url = trim(requested);
  if (url.empty()) return strip_trailing_slashes(trim(stored));
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return std::string(models::kDefaultApiBaseUrl);
  return strip_trailing_slashes(url);
}

models::SettingsFile load_polling_settings(platform::AppHandle& app, const models::SettingsFile& fallback) {
  // Any load failure yields the caller's fallback, not only a rewrite in progress; load_settings
  // may also write the defaults when no file exists.
  auto loaded = load_settings(app);
  return loaded ? std::move(loaded).value() : fallback;
}

}  // namespace tavik::services
