#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace tavik::platform {

// Makes sure the folder exists. When this call creates it, it is made
// readable by its owner only (0700); the folders above it that are missing
// are created as usual. An existing folder keeps whatever mode its owner
// gave it. The error is the system's text.
Result<Unit, std::string> create_private_folder(const std::filesystem::path& folder);

}  // namespace tavik::platform
