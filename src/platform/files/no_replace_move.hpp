#pragma once

#include <filesystem>

#include "platform/result.hpp"

namespace tavik::platform {

// Moves `from` to `to` within one file system, failing with EEXIST instead of
// replacing anything that already exists under `to` (a file, a folder, a
// link). Uses renameat2 with RENAME_NOREPLACE, or, on file systems without
// it, a hard link followed by removing `from`. The error is an errno value.
Result<Unit, int> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavik::platform
