#include "platform/update/package_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "platform/files/os_error.hpp"

namespace tavik::platform::update {

namespace {

std::string failure(std::string_view what, int error_number) {
  return std::string(what) + ": " + os_error_text(error_number);
}

}  // namespace

Result<PackageFile, std::string> PackageFile::create_beside(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  // Built by appending: GCC 12's optimiser misreads "." + name as an overlap.
  std::string hidden_name = ".";
  hidden_name += executable.filename().string();
  hidden_name += ".update-XXXXXX";
  const std::string name = (folder / hidden_name).string();
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  // mkostemp creates the file with mode 0600 and never reuses an existing one.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    if (error_number == EACCES || error_number == EPERM || error_number == EROFS) {
      return make_err("cannot install the update: the program's folder " + folder.string() +
                      " is not writable for this user (" + os_error_text(error_number) +
                      "); install the update as the user who owns the program");
    }
    return make_err(failure("cannot create the update file in " + folder.string(), error_number));
  }
  // Held until the file is in place or gone: the clean-up at start skips a
  // package that a running download holds.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return PackageFile(std::filesystem::path(pattern.data()), fd);
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), installed_(other.installed_) {
  other.fd_ = -1;
  other.installed_ = true;  // the moved-from object no longer owns the file
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!installed_ && !path_.empty()) ::unlink(path_.c_str());
}

Result<Unit, std::string> PackageFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_err(failure("cannot write the update file", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return Unit{};
}

Result<Unit, std::string> PackageFile::install_over(const std::filesystem::path& executable) {
  if (::fsync(fd_) != 0) return make_err(failure("cannot flush the update file", errno));
  if (::fchmod(fd_, 0755) != 0) return make_err(failure("cannot make the update file executable", errno));
  // Renamed while still open, so its lock keeps another start's clean-up away
  // until it is in place; it is already flushed, so closing has nothing left
  // to lose.
  if (::rename(path_.c_str(), executable.c_str()) != 0) {
    return make_err(failure("cannot replace " + executable.string(), errno));
  }
  installed_ = true;
  ::close(fd_);
  fd_ = -1;
  // The rename is durable only once the folder itself is flushed; the new
  // program is in place either way, so a failure here is not reported.
  const std::filesystem::path folder = executable.parent_path();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

}  // namespace tavik::platform::update
