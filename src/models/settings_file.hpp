#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

inline constexpr std::uint32_t kSettingsSchemaVersion = 3;

// The settings record, the same in memory and in settings.json. The member
// initialisers are the values a file that lacks the key reads as; the
// built-in defaults of a new installation come from default_settings().
struct SettingsFile {
  std::string apiBaseUrl;
  std::optional<std::string> apiKey;
  std::string defaultImageModel;
  std::string defaultVideoModel;
  std::string outputDir;
  std::uint64_t pollingIntervalSeconds = 0;
  std::uint64_t autoSyncLimitMinutes = 0;
  std::uint64_t videoTaskCreateTimeoutSeconds = 600;
  bool autoDownload = true;
  bool saveRawParams = true;
  std::uint32_t schemaVersion = 1;

  bool operator==(const SettingsFile&) const = default;
};

SettingsFile default_settings();

// The stored numbers as durations. A hand-edited file may hold any 64-bit
// value; these saturate at the largest representable duration instead of
// overflowing.
std::chrono::milliseconds polling_interval(const SettingsFile& s);
std::chrono::milliseconds auto_sync_limit(const SettingsFile& s);  // zero: no limit
std::chrono::milliseconds video_task_create_timeout(const SettingsFile& s);

// Seconds (or any unit given as milliseconds per unit) to milliseconds,
// saturating.
std::chrono::milliseconds saturating_milliseconds(std::uint64_t count, std::uint64_t millis_per_unit);

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::SettingsFile> {
  using T = models::SettingsFile;
  static constexpr std::string_view name = "SettingsFile";
  static constexpr auto fields = std::make_tuple(
      field("apiBaseUrl", &T::apiBaseUrl), field("apiKey", &T::apiKey, Presence::Optional),
      field("defaultImageModel", &T::defaultImageModel), field("defaultVideoModel", &T::defaultVideoModel),
      field("outputDir", &T::outputDir), field("pollingIntervalSeconds", &T::pollingIntervalSeconds),
      field("autoSyncLimitMinutes", &T::autoSyncLimitMinutes, Presence::Defaulted),
      field("videoTaskCreateTimeoutSeconds", &T::videoTaskCreateTimeoutSeconds, Presence::Defaulted),
      field("autoDownload", &T::autoDownload), field("saveRawParams", &T::saveRawParams),
      field("schemaVersion", &T::schemaVersion, Presence::Defaulted));
};
}  // namespace tavik::json
