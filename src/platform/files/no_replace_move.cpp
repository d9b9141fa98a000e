#include "platform/files/no_replace_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <cerrno>

namespace tavik::platform {

Result<Unit, int> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Unit{};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return make_err(error);
  // link() never replaces either; the source name goes once the target holds
  // the file, so a failure of the unlink still leaves the file in place.
  if (::link(from.c_str(), to.c_str()) != 0) return make_err(errno);
  (void)::unlink(from.c_str());
  return Unit{};
}

Result<Unit, int> place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                          const FileSync& sync) {
  if (auto moved = move_without_replacing(from, to); !moved) return moved;
  const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
  auto synced = sync.sync_folder(folder);
  if (synced) return Unit{};
  if (!move_without_replacing(to, from)) (void)::unlink(to.c_str());
  return synced;
}

}  // namespace tavik::platform
