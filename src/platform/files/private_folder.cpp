/*
 * Makes sure a folder exists, creating it with mode 0700; when the first mkdir fails with ENOENT,
 * the missing folders above are created with default modes and the mkdir is tried once more. A
 * folder already there counts as success, and an existing non-folder fails with EEXIST's text.
 */
#include "platform/files/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <system_error>

#include "platform/files/os_error.hpp"

namespace tavik::platform {

namespace {

// mkdir with 0700, made exact whatever the umask is. 0 or the errno.
int make_owner_only_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return errno;
  ::chmod(folder.c_str(), 0700);
  return 0;
}

}  // namespace

Result<Unit, std::string> create_private_folder(const std::filesystem::path& folder) {
  int err = make_owner_only_folder(folder);
  if (err == ENOENT && folder.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return make_err(os_error_text(ec.value()));
    err = make_owner_only_folder(folder);
  }
  if (err == 0) return Unit{};
  if (err == EEXIST) {
    struct stat st {};
    // stat follows links, so a link that leads to a folder also counts as success here.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Unit{};
    return make_err(os_error_text(EEXIST));
  }
  return make_err(os_error_text(err));
}

}  // namespace tavik::platform
