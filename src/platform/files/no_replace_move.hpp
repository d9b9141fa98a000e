#pragma once

#include <filesystem>

#include "platform/files/file_sync.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Moves `from` to `to` within one file system, failing with EEXIST instead of
// replacing anything that already exists under `to` (a file, a folder, a
// link). Uses renameat2 with RENAME_NOREPLACE, or, on file systems without
// it, a hard link followed by removing `from`. The error is an errno value.
Result<Unit, int> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives a new file, whose data is on the disk already, its name for good:
// move_without_replacing, then the folder of `to` synced (`sync`), so that
// once this succeeds the name outlives a power cut and may be told to
// others (stored, shown). When the folder cannot be synced the name is not
// kept: the file goes back to `from` (or, if that fails, `to` is removed)
// and the sync's error is answered, as a failed move's is.
Result<Unit, int> place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                          const FileSync& sync = {});

}  // namespace tavik::platform
