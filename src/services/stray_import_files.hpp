#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// The name of an import's temporary copy in the input folder: ".", a new
// lower-case hyphenated UUID and ".tmp".
std::string new_import_temp_name();

// Whether `name` has that form.
bool is_import_temp_name(std::string_view name);

// Removes the regular files named like an import's temporary copy from the
// input folder itself (not from deeper folders). An import cut off by the
// end of the program leaves its copy behind, and nothing else would ever
// remove it. An import in flight holds its copy (platform::HeldNewFile), and
// a held copy stays. Nothing else is touched; failures are ignored.
void remove_stray_import_files(const std::filesystem::path& input_dir);

// The same for this program's input folder. Set-up calls it once this
// program holds the data folder and before any command starts.
void remove_stray_import_files(platform::AppHandle& app);

}  // namespace tavik::services
