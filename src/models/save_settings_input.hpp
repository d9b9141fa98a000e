#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The argument "input" of save_settings: the settings file's keys without the
// schema version. Unlike the file's reader it supplies no defaults, so a page
// that forgets a value is refused instead of silently resetting it; only the
// key may be left out, since the page sends it only when one was typed.
struct SaveSettingsInput {
  std::string apiBaseUrl;
  std::optional<std::string> apiKey;
  std::string defaultImageModel;
  std::string defaultVideoModel;
  std::string outputDir;
  std::uint64_t pollingIntervalSeconds = 0;
  std::uint64_t autoSyncLimitMinutes = 0;
  std::uint64_t videoTaskCreateTimeoutSeconds = 0;
  bool autoDownload = false;
  bool saveRawParams = false;

  bool operator==(const SaveSettingsInput&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::SaveSettingsInput> {
  using T = models::SaveSettingsInput;
  static constexpr std::string_view name = "SaveSettingsInput";
  static constexpr auto fields = std::make_tuple(
      field("apiBaseUrl", &T::apiBaseUrl), field("apiKey", &T::apiKey, Presence::Optional),
      field("defaultImageModel", &T::defaultImageModel), field("defaultVideoModel", &T::defaultVideoModel),
      field("outputDir", &T::outputDir), field("pollingIntervalSeconds", &T::pollingIntervalSeconds),
      field("autoSyncLimitMinutes", &T::autoSyncLimitMinutes),
      field("videoTaskCreateTimeoutSeconds", &T::videoTaskCreateTimeoutSeconds),
      field("autoDownload", &T::autoDownload), field("saveRawParams", &T::saveRawParams));
};
}  // namespace tavik::json
