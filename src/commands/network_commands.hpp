#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "models/network_health.hpp"
#include "models/settings_file.hpp"
#include "models/test_connection_input.hpp"
#include "models/test_connection_result.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/network_monitor_service.hpp"
#include "services/tavik_api_client.hpp"

namespace tavik::commands {

// Whether a base URL and key reach the service and are let in, tried with one
// authenticated GET of "/models". What the input leaves blank comes from the
// stored settings (the defaults when they cannot be read). Every failure is
// reported inside the result; nothing is stored.
asio::awaitable<models::TestConnectionResult> test_tavik_connection(platform::AppHandle& app,
                                                                    models::TestConnectionInput input);

// The same test against given settings; `limits` is the seam through which
// tests shorten the client's time limit.
asio::awaitable<models::TestConnectionResult> run_connection_test(models::SettingsFile settings,
                                                                  models::TestConnectionInput input,
                                                                  services::TavikClientLimits limits = {});

// The result message for an answer with `status`.
std::string connection_test_message(std::uint16_t status);

// The network monitor's commands. They run as tasks on the runtime; the two
// that read the settings reject with a plain text, the others never reject.

// Starts (or restarts) the monitor with the stored base URL and key; "API Key
// 未配置" without a key, leaving a running monitor as it is.
Result<Unit, std::string> start_network_monitor(platform::AppHandle& app, services::NetworkMonitorService& monitor);

// Starts the monitor with the stored base URL and key, or stops it when no
// key is stored.
Result<Unit, std::string> restart_network_monitor(platform::AppHandle& app, services::NetworkMonitorService& monitor);

void stop_network_monitor(services::NetworkMonitorService& monitor);

models::NetworkHealth get_network_health(const services::NetworkMonitorService& monitor);

// Probes at once with the base URL and key of the last start, whether or not
// the loop runs, and answers the record with the result in it. Without a
// stored key it answers the record marked unconfigured and sends nothing.
asio::awaitable<models::NetworkHealth> probe_network_now(services::NetworkMonitorService& monitor);

}  // namespace tavik::commands
