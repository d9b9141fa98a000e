#include "platform/files/whole_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::platform {

namespace {

// Reads into any contiguous byte container that can grow.
template <class Buffer>
Result<Buffer, int> read_into(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_err(errno);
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
      return make_err(error);
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  ::close(fd);
  return content;
}

}  // namespace

Result<std::string, int> read_whole_file(const std::filesystem::path& path) { return read_into<std::string>(path); }

Result<std::vector<std::uint8_t>, int> read_whole_file_bytes(const std::filesystem::path& path) {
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
