#pragma once

#include <string>

#include "models/app_info.hpp"
#include "models/public_settings.hpp"
#include "models/save_settings_input.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/job_polling_service.hpp"
#include "services/network_monitor_service.hpp"

namespace tavik::commands {

// Constant: reads no settings, so it answers even when they cannot be read.
models::AppInfo get_app_info();

// The stored settings as the interface may see them; fails with a plain text.
Result<models::PublicSettings, std::string> get_settings(platform::AppHandle& app);

// Stores the entered settings and puts them into effect: waiting video-task
// loops are woken to re-read them, and the network monitor is restarted with
// the saved base URL and key (stopped when none is stored). A refused input
// changes nothing. Fails with a plain text.
Result<models::PublicSettings, std::string> save_settings(platform::AppHandle& app,
                                                          const services::JobPollingService& polling,
                                                          services::NetworkMonitorService& monitor,
                                                          const models::SaveSettingsInput& input);

}  // namespace tavik::commands
