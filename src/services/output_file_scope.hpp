#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// Whether `path` names a regular file inside the "images" or "videos"
// subfolder of the output folder now in use, after every symbolic link and
// ".." is resolved. The opener hands only such files to the system, so the
// page cannot have it open anything else on the disk. The error says why not.
Result<Unit, std::string> check_output_file(platform::AppHandle& app, const std::filesystem::path& path);

}  // namespace tavik::services
