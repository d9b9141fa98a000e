#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/folder_pin.hpp"

namespace tavik::testing {

// The folder as it is now, pinned; every check refuses with `refusal` once
// its name leads elsewhere.
platform::FolderPin pin_folder_now(const std::filesystem::path& folder, std::string refusal);

// A way a folder goes from under a running program.
struct FolderMove {
  const char* what;
  // `elsewhere` is free beside the folder; what the folder held may end up there.
  void (*apply)(const std::filesystem::path& folder, const std::filesystem::path& elsewhere);
  // Whether a folder is at the old name afterwards (an empty one, made anew).
  bool replaced;
};

// Renamed, removed, and renamed with an empty folder made under its name.
const std::vector<FolderMove>& folder_moves();

// Swaps what the two names lead to in one step (renameat2 with
// RENAME_EXCHANGE): the folder takes the link's name and the link the
// folder's. Calling it again swaps them back. Throws when the system refuses.
void exchange_names(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace tavik::testing
