#pragma once

// What the settings tests share: an application whose folder sits where the
// program puts it under a fresh data folder, and a save request that passes
// every check.

#include <filesystem>
#include <string>
#include <utility>

#include "models/save_settings_input.hpp"
#include "models/service_defaults.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

// The application folder is not created: the first settings load does that.
struct SettingsApp {
  TempDir temp;
  platform::Runtime runtime{1};
  std::filesystem::path app_dir = temp.path() / "data" / std::string(models::kAppIdentifier);
  platform::AppHandle app{app_dir, runtime, nullptr};
  std::filesystem::path file = app_dir / "settings.json";
};

// Models "i" and "v", polling every 30 s with no sync limit, 600 s to create
// a video task, both switches on, and no key.
inline models::SaveSettingsInput valid_save_input(std::string base_url) {
  models::SaveSettingsInput in;
  in.apiBaseUrl = std::move(base_url);
  in.defaultImageModel = "i";
  in.defaultVideoModel = "v";
  in.pollingIntervalSeconds = 30;
  in.autoSyncLimitMinutes = 0;
  in.videoTaskCreateTimeoutSeconds = 600;
  in.autoDownload = true;
  in.saveRawParams = true;
  return in;
}

}  // namespace tavik::testing
