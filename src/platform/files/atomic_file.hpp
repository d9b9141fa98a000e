#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavik::platform {

// Replaces the file at path with data so that a reader, or a crash, sees either
// the old content or the new one, never a part: the data goes to a hidden
// temporary file in the same folder, created with the given permissions, is
// flushed to disk and then renamed over the path. On failure the temporary
// file is removed and the path is untouched. The error is the system's text.
Result<Unit, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data,
                                                mode_t mode = 0600);

// How write_file_atomically_at puts its file in place.
enum class AtomicPlacing {
  // Over whatever file is at the name.
  Replace,
  // Only where nothing is at the name (not even a dangling link): what is
  // there, however it got there after the caller looked, is never replaced.
  CreateOnly,
};

// As write_file_atomically, as `name` in the folder open at `folder`: the
// temporary file, the rename and the sync all go through the descriptor, so
// they stay in that folder whatever its name leads to meanwhile. With
// CreateOnly, a name that is taken fails with EEXIST and nothing changes.
// The error is the errno value.
Result<Unit, int> write_file_atomically_at(int folder, const std::string& name, std::string_view data,
                                           mode_t mode = 0600, AtomicPlacing placing = AtomicPlacing::Replace);

// How the names of write_file_atomically's temporary files for `path` begin
// (they lie in the same folder), so that files a killed process left behind
// can be recognised and removed.
std::string atomic_temp_name_prefix(const std::filesystem::path& path);

}  // namespace tavik::platform
