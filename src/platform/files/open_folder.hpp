#pragma once

#include <filesystem>

#include "platform/result.hpp"

namespace tavik::platform {

// A folder held open by its own descriptor. What is opened or made relative
// to it (openat and its kin) lands in that folder whatever its name leads to
// meanwhile: renamed, swapped with a link or made anew, the folder is still
// the one that was opened. Closed when the object goes.
class OpenFolder {
 public:
  // The folder at `folder`, following links; the errno value when it cannot
  // be opened or is not a folder.
  static Result<OpenFolder, int> open(const std::filesystem::path& folder);
  // The folder at `relative` from `base` (a folder's descriptor, or
  // AT_FDCWD), following links.
  static Result<OpenFolder, int> open_at(int base, const std::filesystem::path& relative);

  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  int fd() const { return fd_; }

 private:
  explicit OpenFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tavik::platform
