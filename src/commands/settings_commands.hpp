#pragma once

#include <string>

#include "models/app_info.hpp"
#include "models/public_settings.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/result.hpp"

namespace tavik::commands {

// Constant: reads no settings, so it answers even when they cannot be read.
models::AppInfo get_app_info();

// The stored settings as the interface may see them; fails with a plain text.
Result<models::PublicSettings, std::string> get_settings(platform::AppHandle& app);

}  // namespace tavik::commands
