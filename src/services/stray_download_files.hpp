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
// behind, and nothing else would ever remove it. A download in flight holds
// its file (platform::HeldNewFile), and a held file stays, whichever program
// writes it: two data folders may share one output folder. Nothing else is
// touched; failures are ignored.
void remove_stray_download_files(const std::filesystem::path& output_root);

// The same for the output root of the current settings. Set-up calls it
// before any command or synchronisation of its own starts.
void remove_stray_download_files(platform::AppHandle& app);

}  // namespace tavik::services
