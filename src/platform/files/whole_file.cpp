#include "platform/files/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace tavik::platform {

Result<int, FileReadFailure> open_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return make_err(FileReadFailure{errno, false});
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return make_err(FileReadFailure{error, false});
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // A folder fails as reading one would; anything else that is no regular
    // file with EINVAL, the kernel's own answer where a call takes regular
    // files only (copy_file_range, for one).
    return make_err(FileReadFailure{S_ISDIR(info.st_mode) ? EISDIR : EINVAL, true});
  }
  // Reads of a regular file never wait anyway; the flag only mattered for
  // the open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace {

// Reads into any contiguous byte container that can grow.
template <class Buffer>
Result<Buffer, FileReadFailure> read_into(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return make_err(opened.error());
  const int fd = opened.value();
  Buffer content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return make_err(FileReadFailure{error, false});
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  ::close(fd);
  return content;
}

}  // namespace

Result<std::string, FileReadFailure> read_whole_file(const std::filesystem::path& path) {
  return read_into<std::string>(path);
}

Result<std::vector<std::uint8_t>, FileReadFailure> read_whole_file_bytes(const std::filesystem::path& path) {
  return read_into<std::vector<std::uint8_t>>(path);
}

Result<Unit, int> write_whole_buffer(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_err(errno);
    }
    if (n == 0) return make_err(0);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Unit{};
}

}  // namespace tavik::platform
