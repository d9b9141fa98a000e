#pragma once

#include <filesystem>

namespace tavik::platform {

// True when `path` begins with every component of `folder`, compared
// component by component as exact text, so "/a/bc" is not inside "/a/b".
// Both are taken as given: callers pass canonical paths.
bool is_within_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace tavik::platform
