#include "platform/files/held_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace tavik::platform {

namespace {

// A sweep takes a file away only in the moment between its creation and the
// hold, so each further try needs another sweep to come just then: a few
// tries are plenty.
constexpr int kCreateTries = 8;

// flock without waiting; 0 or the errno value.
int lock_now(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

Result<HeldNewFile, int> HeldNewFile::create(const std::filesystem::path& folder,
                                             const std::function<std::string()>& new_name, mode_t mode,
                                             const std::function<void(const std::filesystem::path&)>& before_hold) {
  int last_error = ENOENT;
  for (int tries = 0; tries < kCreateTries; ++tries) {
    std::filesystem::path path = folder / new_name();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return make_err(errno);
    if (before_hold) before_hold(path);
    // A sweep that holds the file now is about to remove it, and one that
    // held it before has: either way the file is no longer this writer's.
    // Where the file system has no locks the file is written unheld, as no
    // sweep can hold, and so remove, anything there either.
    const int locked = lock_now(fd);
    struct stat st {};
    if (locked == EWOULDBLOCK || (::fstat(fd, &st) == 0 && st.st_nlink == 0)) {
      ::close(fd);
      last_error = ENOENT;
      continue;
    }
    const int hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hold < 0) {
      const int error = errno;
      ::close(fd);
      (void)::unlink(path.c_str());
      return make_err(error);
    }
    return HeldNewFile(fd, hold, std::move(path));
  }
  return make_err(last_error);
}

HeldNewFile::HeldNewFile(HeldNewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), hold_(std::exchange(other.hold_, -1)), path_(std::move(other.path_)) {}

HeldNewFile& HeldNewFile::operator=(HeldNewFile&& other) noexcept {
  if (this != &other) {
    close_all();
    fd_ = std::exchange(other.fd_, -1);
    hold_ = std::exchange(other.hold_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

HeldNewFile::~HeldNewFile() { close_all(); }

void HeldNewFile::close_all() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // The last descriptor of the open file: the lock goes with it.
  if (hold_ >= 0) ::close(std::exchange(hold_, -1));
}

Result<Unit, int> HeldNewFile::finish_writing(const FileSync& sync) {
  if (fd_ < 0) return Unit{};
  auto synced = sync.sync_data(fd_);
  if (::close(std::exchange(fd_, -1)) != 0 && synced) return make_err(errno);
  return synced;
}

bool remove_unheld_file(const std::filesystem::path& path) {
  // Open for writing though nothing is written: NFS grants an exclusive lock
  // only on such a descriptor, and there a sweep that opened for reading
  // could never take, and so never remove, what a killed writer left.
  // Neither made nor cut short here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && lock_now(fd) == 0) {
    // Its writer may have given it its final name meanwhile, and let go.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      removed = ::unlink(path.c_str()) == 0;
    }
  }
  ::close(fd);
  return removed;
}

}  // namespace tavik::platform
