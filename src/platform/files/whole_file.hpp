#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tavik::platform {

// Why a file could not be opened or read: the errno value of the failure,
// and whether the path names something other than a regular file (then the
// value is EISDIR for a folder, EINVAL for anything else). A file refused
// for its size (EFBIG) carries that size, so that the refusal can name it.
struct FileReadFailure {
  int error_number = 0;
  bool not_regular = false;
  std::uint64_t size = 0;

  bool operator==(const FileReadFailure&) const = default;
};

// A descriptor open for reading on a regular file. The open never waits: a
// named pipe without a writer would hold the calling thread for as long as
// nobody writes to it, and a device such as /dev/zero never ends, so both
// are refused (as is a folder) before a byte is read. The caller closes the
// descriptor.
Result<int, FileReadFailure> open_regular_file(const std::filesystem::path& path);

// As open_regular_file, but a symbolic link as the path's last part is
// refused (ELOOP, not_regular) rather than followed, in the same call that
// opens: a link put in the file's place after the caller looked at it
// cannot lead the open elsewhere. Links among the folders are followed.
Result<int, FileReadFailure> open_regular_file_itself(const std::filesystem::path& path);

// As open_regular_file, for a path the caller resolved and checked
// (absolute, without links, "." or ".." parts, as std::filesystem::canonical
// gives it): the open walks it from the root one part at a time and follows
// no link, so what it opens is the file the check looked at. A link put in
// the place of the file or of any folder above it since then is refused
// (ELOOP, not_regular) instead of followed. A path that is not absolute,
// holds a NUL, ends in a separator or holds "." or ".." parts fails with
// EINVAL.
Result<int, FileReadFailure> open_resolved_regular_file(const std::filesystem::path& resolved);

// How much a whole-file read reads at a time by default: small enough that
// a stop request is seen within a few milliseconds, large enough that the
// check costs nothing.
inline constexpr std::size_t kWholeFilePieceBytes = 4u * 1024u * 1024u;

// The most a whole-file read takes unless its caller bounds it tighter: a
// read is made into memory, and a sparse file may claim any size at no
// cost on the disk.
inline constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{2} << 30;

// Bounds of a whole-file read.
struct WholeFileLimits {
  // A larger file is refused with EFBIG, naming its size, before a byte of
  // it is read or a byte of memory is set aside for it.
  std::uint64_t max_bytes = kMaxWholeFileBytes;
  // Asked before each piece; true ends the read with ECANCELED, so that a
  // program that is ending never waits for the rest of a large file.
  std::function<bool()> stop_requested;
  std::size_t piece_bytes = kWholeFilePieceBytes;
};

// The whole content of a regular file (see open_regular_file), read in one
// pass straight into the buffer that is answered: its size is known from the
// open descriptor, so the buffer is made once at that size and nothing is
// copied or grown on the way. What is read is the file as large as it was
// when it was opened: bytes that another program appends meanwhile are not
// read, so a file that keeps growing cannot hold the read (or its memory)
// for ever; one that shrinks meanwhile is read to its new end.
Result<std::string, FileReadFailure> read_whole_file(const std::filesystem::path& path,
                                                     const WholeFileLimits& limits = {});
Result<std::vector<std::uint8_t>, FileReadFailure> read_whole_file_bytes(const std::filesystem::path& path,
                                                                         const WholeFileLimits& limits = {});
// The same read from a descriptor the caller opened (and still closes), so
// that what is read is the very file the caller checked on that descriptor.
// It reads from the descriptor's current offset: a fresh open reads it all.
Result<std::string, FileReadFailure> read_whole_open_file(int fd, const WholeFileLimits& limits = {});
Result<std::vector<std::uint8_t>, FileReadFailure> read_whole_open_file_bytes(int fd,
                                                                              const WholeFileLimits& limits = {});

// Writes every byte, going on after short writes. Fails with the errno
// value, or with 0 when a write accepted no bytes at all (callers report
// that as "failed to write whole buffer").
Result<Unit, int> write_whole_buffer(int fd, const char* data, std::size_t size);

// Copies the rest of `from` into `to`, one piece at a time, and answers how
// many bytes it copied. A source longer than `max_bytes` fails with EFBIG
// as soon as the byte past the limit is read, so a file that grows while it
// is copied cannot fill the disk. Fails with the errno value of a read or a
// write, or with 0 as write_whole_buffer does.
Result<std::uint64_t, int> copy_whole_file(int from, int to, std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace tavik::platform
