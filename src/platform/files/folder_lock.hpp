#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavik::platform {

// An exclusive hold on a folder, kept with flock(2) on a lock file inside it
// for as long as the object lives. The kernel drops the hold when the process
// ends, however it ends, so a lock file left behind by a killed program keeps
// nobody out: only a live holder does, never the file's presence or content.
// The lock file is never removed: removing it would let a later taker lock a
// new file while an earlier one still holds the old. The descriptor is
// close-on-exec, so programs that the holder starts hold nothing.
class FolderLock {
 public:
  // How long take_waiting keeps trying while another holds the lock, and how
  // it passes the time between two tries (a sleep, unless a test says so).
  struct Wait {
    std::chrono::milliseconds limit{0};
    std::chrono::milliseconds step{20};
    std::function<void(std::chrono::milliseconds)> pause;
  };

  // The lock, or nothing when another holder has it. An error (the system's
  // text) when the lock file cannot be opened or locked: no such folder, a
  // symbolic link or anything but a regular file at its name, a file system
  // without locks.
  static Result<std::optional<FolderLock>, std::string> try_take(const std::filesystem::path& folder,
                                                                 std::string_view file_name);

  // As try_take, trying again after each pause while another holder has the
  // lock, until the pauses add up to `wait.limit`.
  static Result<std::optional<FolderLock>, std::string> take_waiting(const std::filesystem::path& folder,
                                                                     std::string_view file_name, const Wait& wait);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Releases the lock.
  ~FolderLock();

 private:
  explicit FolderLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace tavik::platform
