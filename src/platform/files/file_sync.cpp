#include "platform/files/file_sync.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace tavik::platform {

namespace {

// A file system that offers no sync at all answers EINVAL: nothing more can
// be done for the data there, and refusing would refuse that folder for good.
Result<Unit, int> file_sync_answer(int error) {
  if (error != 0 && error != EINVAL) return make_err(error);
  return Unit{};
}

}  // namespace

Result<Unit, int> FileSync::sync_data(int descriptor) const {
  return file_sync_answer(data ? data(descriptor) : (::fdatasync(descriptor) == 0 ? 0 : errno));
}

Result<Unit, int> FileSync::sync_folder(const std::filesystem::path& path) const {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return make_err(errno);
  const int error = folder ? folder(descriptor) : (::fsync(descriptor) == 0 ? 0 : errno);
  ::close(descriptor);
  return file_sync_answer(error);
}

}  // namespace tavik::platform
