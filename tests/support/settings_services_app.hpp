#pragma once

// The services that save_settings and the network commands work on, over a
// fresh application folder, beside a fake Tavik service.

#include <optional>
#include <string>
#include <utility>

#include "models/save_settings_input.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/job_polling_service.hpp"
#include "services/network_monitor_service.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

struct SettingsServicesApp {
  explicit SettingsServicesApp(services::NetworkMonitorTimings timings) : monitor_(timings) {}

  // A request the settings view could send: the service's models, polling
  // every 30 s, 600 s to create a video task, both switches on.
  static models::SaveSettingsInput save_input(std::string base_url, std::optional<std::string> key) {
    models::SaveSettingsInput in;
    in.apiBaseUrl = std::move(base_url);
    in.apiKey = std::move(key);
    in.defaultImageModel = "tavik-image-2.1-flash";
    in.defaultVideoModel = "tavik-video-v2.0";
    in.pollingIntervalSeconds = 30;
    in.videoTaskCreateTimeoutSeconds = 600;
    in.autoDownload = true;
    in.saveRawParams = true;
    return in;
  }

  TempDir temp_;
  FakeTavikService service_;
  platform::Runtime runtime_{2};
  platform::AppHandle app_{temp_.path() / "app", runtime_, nullptr};
  services::JobPollingService polling_;
  services::NetworkMonitorService monitor_;
};

}  // namespace tavik::testing
