#include "platform/update/package_leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tavik::platform::update {

namespace {

constexpr std::string_view kPackageSuffix = ".update-";
constexpr std::size_t kRandomLetters = 6;

bool is_letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

struct DirCloser {
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
};

// Opens the entry without following a link, and removes it only when it is
// still the very file that was checked and locked: the folder may change
// while it is read.
bool remove_if_stale(int folder_fd, const char* name) {
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    removed = ::unlinkat(folder_fd, name, 0) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace

bool is_package_file_name(std::string_view name, std::string_view program_name) {
  if (program_name.empty()) return false;
  const std::size_t prefix_length = 1 + program_name.size() + kPackageSuffix.size();
  if (name.size() != prefix_length + kRandomLetters) return false;
  if (name[0] != '.' || name.substr(1, program_name.size()) != program_name ||
      name.substr(1 + program_name.size(), kPackageSuffix.size()) != kPackageSuffix) {
    return false;
  }
  for (char c : name.substr(prefix_length)) {
    if (!is_letter_or_digit(c)) return false;
  }
  return true;
}

std::size_t remove_package_leftovers(const std::filesystem::path& executable) {
  const std::string program_name = executable.filename().string();
  const std::filesystem::path folder = executable.parent_path();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return 0;
  const DirCloser closer{dir};
  const int folder_fd = ::dirfd(dir);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_package_file_name(entry->d_name, program_name) && remove_if_stale(folder_fd, entry->d_name)) ++removed;
  }
  return removed;
}

}  // namespace tavik::platform::update
