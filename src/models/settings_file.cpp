/*
 * Builds the settings of a new installation and turns the stored counts into millisecond
 * durations, each through one saturating conversion.
 */
#include "models/settings_file.hpp"

#include <limits>

#include "models/service_defaults.hpp"

namespace tavik::models {

SettingsFile default_settings() {
  SettingsFile s;
  s.apiBaseUrl = std::string(kDefaultApiBaseUrl);
  s.defaultImageModel = "tavik-image-2.1-flash";
  s.defaultVideoModel = "tavik-video-v2.0";
  s.pollingIntervalSeconds = 30;
  // Zero: syncing has no time limit.
  s.autoSyncLimitMinutes = 0;
  s.videoTaskCreateTimeoutSeconds = 600;
  s.autoDownload = true;
  s.saveRawParams = true;
  // A file that lacks schemaVersion reads as 1, but a new installation starts at the current
  // version.
  s.schemaVersion = kSettingsSchemaVersion;
  return s;
}

std::chrono::milliseconds saturating_milliseconds(std::uint64_t count, std::uint64_t millis_per_unit) {
  using rep = std::chrono::milliseconds::rep;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<rep>::max());
  // Dividing max by the unit avoids forming the overflowing product. With 1000 ms per unit, any
  // count above max/1000 yields max, while a count of 30 gives 30000 ms. A zero unit skips the
  // test and gives zero.
  if (millis_per_unit != 0 && count > max / millis_per_unit)
    return std::chrono::milliseconds(std::numeric_limits<rep>::max());
  return std::chrono::milliseconds(static_cast<rep>(count * millis_per_unit));
}

std::chrono::milliseconds polling_interval(const SettingsFile& s) {
  return saturating_milliseconds(s.pollingIntervalSeconds, 1000);
}

std::chrono::milliseconds auto_sync_limit(const SettingsFile& s) {
  return saturating_milliseconds(s.autoSyncLimitMinutes, 60'000);
}

std::chrono::milliseconds video_task_create_timeout(const SettingsFile& s) {
  return saturating_milliseconds(s.videoTaskCreateTimeoutSeconds, 1000);
}

}  // namespace tavik::models
