#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavik::platform {

// The per-user data folder joined with the application identifier:
// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when
// XDG_DATA_HOME is unset, empty or not absolute. Fails when neither that nor
// HOME gives an absolute folder.
Result<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier);

}  // namespace tavik::platform
