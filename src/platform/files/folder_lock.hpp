#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/folder_pin.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// An exclusive hold on a folder, kept with flock(2) on a descriptor of the
// folder itself for as long as the object lives. Nothing that is put inside
// the folder can take the hold away or stand in for it: whatever lies at any
// name in it, the folder is either held or not. The kernel drops the hold
// when the process ends, however it ends, so a killed holder keeps nobody
// out. The descriptors are close-on-exec, so programs that the holder starts
// hold nothing.
//
// Holders that lock a file in the folder instead (older builds of a program
// did) are kept out too, and keep this one out: the lock file named at the
// take is locked as well whenever a regular file is at that name (it is made
// when nothing is). Anything else at that name is passed over, since such a
// holder could never lock it either. On a file system that cannot lock a
// folder (NFS), that file is the hold.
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
  // text) when the folder cannot be opened or locked: no such folder,
  // something other than a folder, a file system without locks.
  static Result<std::optional<FolderLock>, std::string> try_take(const std::filesystem::path& folder,
                                                                 std::string_view lock_file_name);

  // As try_take, trying again after each pause while another holder has the
  // lock, until the pauses add up to `wait.limit`.
  static Result<std::optional<FolderLock>, std::string> take_waiting(const std::filesystem::path& folder,
                                                                     std::string_view lock_file_name, const Wait& wait);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Releases the lock.
  ~FolderLock();

  // The folder held, as it was when it was opened: whoever goes on to use it
  // by its name can pin it with this (see FolderPin).
  const FolderIdentity& identity() const { return identity_; }

 private:
  FolderLock(int folder, int file, FolderIdentity identity) : folder_(folder), file_(file), identity_(identity) {}
  void close_both();
  int folder_ = -1;
  // -1 when no regular file could be had at the lock file's name.
  int file_ = -1;
  FolderIdentity identity_;
};

}  // namespace tavik::platform
