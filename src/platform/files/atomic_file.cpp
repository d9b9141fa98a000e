#include "platform/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "platform/files/open_folder.hpp"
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

namespace {

// Puts `temp` in place as `name` without ever replacing what is there:
// renameat2 refuses a taken name; where the file system cannot do that, a
// hard link (which never replaces either) followed by removing the
// temporary name. 0 or the errno value.
int place_without_replacing(int folder, const std::string& temp, const std::string& name) {
  if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) != 0) return errno;
  (void)::unlinkat(folder, temp.c_str(), 0);
  return 0;
}

}  // namespace

Result<Unit, int> write_file_atomically_at(int folder, const std::string& name, std::string_view data, mode_t mode,
                                           AtomicPlacing placing) {
  const std::string temp = atomic_temp_name_prefix(name) + new_uuid_v4();
  const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return make_err(errno);
  auto fail = [&](int err) -> Result<Unit, int> {
    ::close(fd);
    ::unlinkat(folder, temp.c_str(), 0);
    return make_err(err);
  };
  // The umask may have narrowed the mode; the file must get exactly the mode asked for.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (!write_all(fd, data)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    return make_err(err);
  }
  const int placed = placing == AtomicPlacing::Replace
                         ? (::renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? 0 : errno)
                         : place_without_replacing(folder, temp, name);
  if (placed != 0) {
    // A file put in place by its link alone still has the temporary name;
    // removing that name leaves the placed file alone.
    ::unlinkat(folder, temp.c_str(), 0);
    return make_err(placed);
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  ::fsync(folder);
  return Unit{};
}

Result<Unit, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  auto folder = OpenFolder::open(dir);
  if (!folder) return make_err(os_error_text(folder.error()));
  auto written = write_file_atomically_at(folder.value().fd(), path.filename().string(), data, mode);
  if (!written) return make_err(os_error_text(written.error()));
  return Unit{};
}

}  // namespace tavik::platform
