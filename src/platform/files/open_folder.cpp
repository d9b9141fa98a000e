/*
 * Opens a folder as a descriptor, either from the working folder or relative to another folder's
 * descriptor, and owns that descriptor: a move hands it over and leaves -1 behind, so only one
 * object ever closes it.
 */
#include "platform/files/open_folder.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace tavik::platform {

Result<OpenFolder, int> OpenFolder::open(const std::filesystem::path& folder) { return open_at(AT_FDCWD, folder); }

Result<OpenFolder, int> OpenFolder::open_at(int base, const std::filesystem::path& relative) {
  // O_DIRECTORY makes anything but a folder fail, with ENOTDIR.
  const int fd = ::openat(base, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return make_err(errno);
  return OpenFolder(fd);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tavik::platform
