#pragma once

#include <filesystem>
#include <functional>

#include "platform/result.hpp"

namespace tavik::platform {

// How written data, and the names in a folder, are taken to the disk: until
// then a power cut may leave a file empty, or its new name missing, though
// every call that wrote or renamed it succeeded. Calls left empty are the
// system's own (fdatasync, fsync); tests put their own in place to see when
// they come or to make one fail. Each answers 0 or an errno value; EINVAL,
// a file system that offers no sync, counts as done.
struct FileSync {
  std::function<int(int descriptor)> data;
  std::function<int(int descriptor)> folder;

  // The file's data (and what is needed to read it back, its size included)
  // on the disk.
  Result<Unit, int> sync_data(int descriptor) const;
  // The entries of the folder at `path` on the disk: the folder is opened
  // for reading, synced and closed.
  Result<Unit, int> sync_folder(const std::filesystem::path& path) const;
};

}  // namespace tavik::platform
