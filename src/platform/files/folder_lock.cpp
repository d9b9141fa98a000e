#include "platform/files/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <thread>
#include <utility>

#include "platform/files/os_error.hpp"

namespace tavik::platform {

namespace {

// The lock file's descriptor, or the system's text. Non-blocking, so that a
// named pipe put at the name is refused rather than waited on.
Result<int, std::string> open_lock_file(const std::filesystem::path& path) {
  const int descriptor =
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  if (descriptor < 0) return make_err(os_error_text(errno));
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) {
    const int error = errno;
    ::close(descriptor);
    return make_err(os_error_text(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(descriptor);
    return make_err(std::string("the lock file is not a regular file"));
  }
  return descriptor;
}

enum class Attempt { Taken, Busy, Failed };

Attempt lock_once(int descriptor, int& error) {
  for (;;) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return Attempt::Taken;
    if (errno == EINTR) continue;
    error = errno;
    return error == EWOULDBLOCK ? Attempt::Busy : Attempt::Failed;
  }
}

}  // namespace

Result<std::optional<FolderLock>, std::string> FolderLock::try_take(const std::filesystem::path& folder,
                                                                    std::string_view file_name) {
  return take_waiting(folder, file_name, Wait{});
}

Result<std::optional<FolderLock>, std::string> FolderLock::take_waiting(const std::filesystem::path& folder,
                                                                        std::string_view file_name, const Wait& wait) {
  auto opened = open_lock_file(folder / std::string(file_name));
  if (!opened) return make_err(std::move(opened).error());
  FolderLock file(opened.value());
  std::chrono::milliseconds waited{0};
  for (;;) {
    int error = 0;
    switch (lock_once(file.descriptor_, error)) {
      case Attempt::Taken:
        return std::optional<FolderLock>(std::move(file));
      case Attempt::Failed:
        return make_err(os_error_text(error));
      case Attempt::Busy:
        break;
    }
    // Without a step nothing could ever change between two tries.
    if (waited >= wait.limit || wait.step.count() <= 0) return std::optional<FolderLock>();
    if (wait.pause) {
      wait.pause(wait.step);
    } else {
      std::this_thread::sleep_for(wait.step);
    }
    waited += wait.step;
  }
}

FolderLock::FolderLock(FolderLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

// Closing the only descriptor of the open file releases its lock.
FolderLock::~FolderLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace tavik::platform
