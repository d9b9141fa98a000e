#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "models/settings_file.hpp"
#include "models/test_connection_input.hpp"
#include "models/test_connection_result.hpp"
#include "platform/shell/app_handle.hpp"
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

}  // namespace tavik::commands
