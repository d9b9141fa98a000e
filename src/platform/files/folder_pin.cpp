/*
 * Ties a folder path to the device and inode it had when it was pinned. check compares that pair
 * with a fresh lookup by name, and open compares it on a newly opened descriptor. Both read one
 * shared Pinned record that is never modified, so copies agree without a lock. A pin with no
 * record passes without comparing, and after_pass runs only once a check has passed.
 */
#include "platform/files/folder_pin.hpp"

#include <sys/stat.h>
#include <cerrno>

#include <utility>

#include "platform/files/os_error.hpp"

namespace tavik::platform {

Result<FolderIdentity, std::string> identity_of_open(int descriptor) {
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) return make_err(os_error_text(errno));
  return FolderIdentity{st.st_dev, st.st_ino};
}

FolderPin::FolderPin(std::filesystem::path folder, FolderIdentity identity, std::string refusal,
                     std::function<void()> after_pass)
    : pinned_(std::make_shared<const Pinned>(
          Pinned{std::move(folder), identity, std::move(refusal), std::move(after_pass)})) {}

Result<Unit, std::string> FolderPin::check() const {
  if (!pinned_) return Unit{};
  struct stat st {};
  if (::stat(pinned_->folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      FolderIdentity{st.st_dev, st.st_ino} != pinned_->identity) {
    return make_err(pinned_->refusal);
  }
  if (pinned_->after_pass) pinned_->after_pass();
  return Unit{};
}

Result<OpenFolder, std::string> FolderPin::open(const std::filesystem::path& folder) const {
  auto opened = OpenFolder::open(folder);
  if (!pinned_) {
    if (!opened) return make_err(os_error_text(opened.error()));
    return std::move(opened).value();
  }
  // With a pin in place, an open that fails gives the refusal, not the system's text: a name that
  // cannot be opened counts as no longer leading to the pinned folder.
  if (!opened) return make_err(pinned_->refusal);
  auto identity = identity_of_open(opened.value().fd());
  if (!identity || identity.value() != pinned_->identity) return make_err(pinned_->refusal);
  if (pinned_->after_pass) pinned_->after_pass();
  return std::move(opened).value();
}

}  // namespace tavik::platform
