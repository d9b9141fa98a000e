/*
 * Declares the settings record that the interface receives, along with its JSON Record, which
 * lists every member as a key under the member's own name.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The settings as the interface sees them: never the key itself, only whether
// one is stored and a hint of its last characters.
struct PublicSettings {
  std::string apiBaseUrl;
  bool hasApiKey = false;
  std::optional<std::string> apiKeyHint;
  std::string defaultImageModel;
  std::string defaultVideoModel;
  std::string outputDir;
  std::string effectiveOutputDir;
  std::uint64_t pollingIntervalSeconds = 0;
  // Zero here means no limit, as it does for auto_sync_limit.
  std::uint64_t autoSyncLimitMinutes = 0;
  // The three counts stay in their stored units (seconds, minutes, seconds) rather than being
  // turned into milliseconds.
  std::uint64_t videoTaskCreateTimeoutSeconds = 0;
  bool autoDownload = false;
  bool saveRawParams = false;

  bool operator==(const PublicSettings&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::PublicSettings> {
  using T = models::PublicSettings;
  static constexpr std::string_view name = "PublicSettings";
  // Only apiKeyHint is marked Optional. The other keys repeat SaveSettingsInput's names, without
  // apiKey and with hasApiKey and effectiveOutputDir added.
  static constexpr auto fields = std::make_tuple(
      field("apiBaseUrl", &T::apiBaseUrl), field("hasApiKey", &T::hasApiKey),
      field("apiKeyHint", &T::apiKeyHint, Presence::Optional), field("defaultImageModel", &T::defaultImageModel),
      field("defaultVideoModel", &T::defaultVideoModel), field("outputDir", &T::outputDir),
      field("effectiveOutputDir", &T::effectiveOutputDir), field("pollingIntervalSeconds", &T::pollingIntervalSeconds),
      field("autoSyncLimitMinutes", &T::autoSyncLimitMinutes),
      field("videoTaskCreateTimeoutSeconds", &T::videoTaskCreateTimeoutSeconds),
      field("autoDownload", &T::autoDownload), field("saveRawParams", &T::saveRawParams));
};
}  // namespace tavik::json
