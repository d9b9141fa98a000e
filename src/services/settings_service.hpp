#pragma once

#include <string>
#include <string_view>

#include "models/public_settings.hpp"
#include "models/save_settings_input.hpp"
#include "models/settings_file.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// Validates the entered values, merges them into the stored settings and
// writes the file; answers the public view of what was saved.
Result<models::PublicSettings, std::string> persist_settings(platform::AppHandle& app,
                                                             const models::SaveSettingsInput& input);

// The public view with effectiveOutputDir left empty for the caller to fill.
models::PublicSettings build_public_settings(const models::SettingsFile& settings);

// The output folder in use: the stored absolute folder, or "output" in the
// application's folder when none is stored. Creates nothing.
Result<std::string, std::string> effective_output_dir(platform::AppHandle& app, std::string_view output_dir);

// The base URL a connection test should use.
std::string resolve_base_url(std::string_view requested, std::string_view stored);

// The settings for one pass of a polling loop; the fallback when the file
// cannot be loaded (for example while it is being rewritten).
models::SettingsFile load_polling_settings(platform::AppHandle& app, const models::SettingsFile& fallback);

}  // namespace tavik::services
