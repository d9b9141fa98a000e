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

// Creates the file empty and owner-only (0600) when nothing is at the path
// yet; does nothing otherwise. True when this call created it. A failure to
// create is not reported here: whoever opens the file next reports its own.
bool create_private_file_if_missing(const std::filesystem::path& file);

}  // namespace tavik::platform
