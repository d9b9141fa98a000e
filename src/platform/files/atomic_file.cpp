#include "platform/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/files/os_error.hpp"
#include "platform/text/uuid.hpp"

namespace tavik::platform {

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string atomic_temp_name_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".tmp-";
}

Result<Unit, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::path temp = dir / (atomic_temp_name_prefix(path) + new_uuid_v4());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return make_err(os_error_text(errno));
  auto fail = [&](int err) -> Result<Unit, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return make_err(os_error_text(err));
  };
  // The umask may have narrowed the mode; the file must get exactly the mode asked for.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (!write_all(fd, data)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return make_err(os_error_text(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return make_err(os_error_text(err));
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Unit{};
}

}  // namespace tavik::platform
