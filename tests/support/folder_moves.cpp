/*
 * Helpers for tests of folder pinning: pin_folder_now records the identity of a folder as it is
 * opened now, folder_moves lists ways to take a folder away from a running program, and
 * exchange_names swaps two names in one step.
 */
#include "support/folder_moves.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <stdexcept>
#include <utility>

namespace tavik::testing {

namespace fs = std::filesystem;

platform::FolderPin pin_folder_now(const fs::path& folder, std::string refusal) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("cannot open " + folder.string());
  // The pin keeps the folder's path and identity, not the descriptor, so the descriptor is closed
  // as soon as the identity has been read.
  auto identity = platform::identity_of_open(descriptor);
  ::close(descriptor);
  if (!identity) throw std::runtime_error(identity.error());
  return platform::FolderPin(folder, identity.value(), std::move(refusal));
}

const std::vector<FolderMove>& folder_moves() {
  // Built once as a function-local static, so the returned reference stays valid for the whole
  // test run.
  static const std::vector<FolderMove> moves{
      {"renamed", [](const fs::path& folder, const fs::path& elsewhere) { fs::rename(folder, elsewhere); }, false},
      {"removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, false},
      {"replaced by another folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::rename(folder, elsewhere);
         // The new folder has a different identity from the pinned one, even though it sits at the
         // old name.
         fs::create_directory(folder);
       },
       true},
  };
  return moves;
}

void exchange_names(const fs::path& first, const fs::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    throw std::runtime_error("cannot exchange " + first.string() + " and " + second.string() + ": " +
                             std::strerror(errno));
  }
}

}  // namespace tavik::testing
