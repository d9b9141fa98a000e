#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/files/file_sync.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// A new file that its writer holds, with flock(2) on the descriptor that it
// writes through, from before anyone else can have it under its name until
// the writer lets go. A sweep that removes what a cut-off writer left behind
// (remove_unheld_file) thereby never removes a file that is still being
// written, whichever process writes it.
class HeldNewFile {
 public:
  // Creates a file under a name that `new_name` gives, in `folder`, failing
  // rather than opening anything already there, and takes the hold. A sweep
  // may remove the file between its creation and the hold: that file is
  // left, and another is created under the next name `new_name` gives.
  // `before_hold`, when given, runs in that moment (for tests). On a file
  // system without locks the file is not held (nothing can be removed there
  // by remove_unheld_file either). The error is the errno value.
  static Result<HeldNewFile, int> create(const std::filesystem::path& folder,
                                         const std::function<std::string()>& new_name, mode_t mode,
                                         const std::function<void(const std::filesystem::path&)>& before_hold = {});

  HeldNewFile(HeldNewFile&& other) noexcept;
  HeldNewFile& operator=(HeldNewFile&& other) noexcept;
  HeldNewFile(const HeldNewFile&) = delete;
  HeldNewFile& operator=(const HeldNewFile&) = delete;
  // Lets go of the file; it stays where it is.
  ~HeldNewFile();

  // Open for writing, and for reading back what was written, until
  // finish_writing.
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Takes the written data to the disk (`sync.sync_data`), then closes the
  // descriptor written through, answering the error of either (a close
  // reports, on some file systems, the last write's); the descriptor is
  // closed whatever the sync answered. Only data on the disk may be given
  // a name that others are told of: after a power cut the name could
  // otherwise lead to an empty or partial file. The file stays held until
  // this object goes, so that it can be renamed safely meanwhile.
  Result<Unit, int> finish_writing(const FileSync& sync = {});

 private:
  HeldNewFile(int fd, int hold, std::filesystem::path path) : fd_(fd), hold_(hold), path_(std::move(path)) {}
  void close_all();
  int fd_ = -1;
  // The same open file as fd_, so it carries the same lock past the close of
  // fd_.
  int hold_ = -1;
  std::filesystem::path path_;
};

// Removes the regular file at `path` unless a HeldNewFile (in any process)
// holds it: the file is opened for writing without following a link and
// without waiting, locked without waiting, and removed only while this call
// holds it and only when the name still leads to it. True when it was
// removed. A folder, a link, a pipe or anything that cannot be opened for
// writing stays.
bool remove_unheld_file(const std::filesystem::path& path);

}  // namespace tavik::platform
