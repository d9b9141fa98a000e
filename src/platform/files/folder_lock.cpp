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

// The folder's own descriptor, following links: a data folder that its owner
// moved elsewhere and linked back is the same folder to every taker.
Result<int, std::string> open_folder(const std::filesystem::path& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return make_err(os_error_text(errno));
  return descriptor;
}

// The lock file's descriptor, or -1 when anything but a regular file is at
// its name or it cannot be opened: the folder's lock holds without it.
// Non-blocking, so that a named pipe put at the name is never waited on, and
// never through a link.
// Opened for writing where it may be: NFS locks only what is open for
// writing, and there the file is all that can be locked (see below).
int open_lock_file(int folder, std::string_view name) {
  if (name.empty()) return -1;
  const std::string file(name);
  constexpr int kFlags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  int descriptor = ::openat(folder, file.c_str(), O_RDWR | kFlags, 0600);
  if (descriptor < 0 && (errno == EACCES || errno == EROFS))
    descriptor = ::openat(folder, file.c_str(), O_RDONLY | kFlags, 0600);
  if (descriptor < 0) return -1;
  struct stat st {};
  if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(descriptor);
    return -1;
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

// The refusals of a file system that locks files but not a folder opened
// for reading; any other error is a fault of the folder itself.
bool folder_lock_unsupported(int error) {
  return error == EBADF || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP;
}

}  // namespace

Result<std::optional<FolderLock>, std::string> FolderLock::try_take(const std::filesystem::path& folder,
                                                                    std::string_view lock_file_name) {
  return take_waiting(folder, lock_file_name, Wait{});
}

Result<std::optional<FolderLock>, std::string> FolderLock::take_waiting(const std::filesystem::path& folder,
                                                                        std::string_view lock_file_name,
                                                                        const Wait& wait) {
  auto opened = open_folder(folder);
  if (!opened) return make_err(std::move(opened).error());
  auto identity = identity_of_open(opened.value());
  if (!identity) {
    ::close(opened.value());
    return make_err(std::move(identity).error());
  }
  // Both are open before the first try, so that a waiting taker is seen
  // holding both names open from the start.
  FolderLock lock(opened.value(), open_lock_file(opened.value(), lock_file_name), identity.value());
  std::chrono::milliseconds waited{0};
  for (;;) {
    int error = 0;
    // The folder first, always: two takers of this kind never hold one each.
    Attempt attempt = lock_once(lock.folder_, error);
    if (attempt == Attempt::Failed) {
      // A file system that cannot lock a folder (NFS emulates flock with
      // locks that need a descriptor open for writing) is held by the lock
      // file alone, where a regular one is there; every taker there meets
      // the same refusal and goes the same way. Without the file, the folder
      // cannot be held at all.
      if (lock.file_ < 0 || !folder_lock_unsupported(error)) return make_err(os_error_text(error));
      attempt = lock_once(lock.file_, error);
      if (attempt == Attempt::Failed) return make_err(os_error_text(error));
    } else if (attempt == Attempt::Taken && lock.file_ >= 0) {
      attempt = lock_once(lock.file_, error);
      if (attempt == Attempt::Failed) {
        // Only a holder by the file could be kept out by it, and it could
        // not lock it either.
        ::close(std::exchange(lock.file_, -1));
        attempt = Attempt::Taken;
      }
    }
    if (attempt == Attempt::Taken) return std::optional<FolderLock>(std::move(lock));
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

FolderLock::FolderLock(FolderLock&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), file_(std::exchange(other.file_, -1)), identity_(other.identity_) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    close_both();
    folder_ = std::exchange(other.folder_, -1);
    file_ = std::exchange(other.file_, -1);
    identity_ = other.identity_;
  }
  return *this;
}

// Closing the only descriptor of an open file or folder releases its lock.
// The lock file is never removed: removing it would let a later taker lock a
// new file while an earlier one still holds the old.
void FolderLock::close_both() {
  if (file_ >= 0) ::close(std::exchange(file_, -1));
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

FolderLock::~FolderLock() { close_both(); }

}  // namespace tavik::platform
