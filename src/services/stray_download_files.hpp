#pragma once

#include <filesystem>
#include <string_view>

#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// Whether `name` is the name an output download gives its temporary file:
// ".", the job's short id (at most 6 characters, no "-"), ".", a lower-case
// hyphenated UUID and ".tmp".
bool is_download_temp_name(std::string_view name);

// Removes the regular files named like a download's temporary file from the
// output root's "images" and "videos" folders (not from deeper folders).
// A download cut off by the end of the program leaves its temporary file
// behind, and nothing else would ever remove it. Nothing else is touched;
// failures are ignored.
void remove_stray_download_files(const std::filesystem::path& output_root);

// The same for the output root of the current settings. Only safe while no
// download of this process can run: set-up calls it before any command or
// synchronisation starts.
void remove_stray_download_files(platform::AppHandle& app);

}  // namespace tavik::services
