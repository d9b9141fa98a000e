#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tavik::platform {

// Why a file could not be opened or read: the errno value of the failure,
// and whether the path names something other than a regular file (then the
// value is EISDIR for a folder, EINVAL for anything else).
struct FileReadFailure {
  int error_number = 0;
  bool not_regular = false;

  bool operator==(const FileReadFailure&) const = default;
};

// A descriptor open for reading on a regular file. The open never waits: a
// named pipe without a writer would hold the calling thread for as long as
// nobody writes to it, and a device such as /dev/zero never ends, so both
// are refused (as is a folder) before a byte is read. The caller closes the
// descriptor.
Result<int, FileReadFailure> open_regular_file(const std::filesystem::path& path);

// The whole content of a regular file (see open_regular_file).
Result<std::string, FileReadFailure> read_whole_file(const std::filesystem::path& path);
Result<std::vector<std::uint8_t>, FileReadFailure> read_whole_file_bytes(const std::filesystem::path& path);

// Writes every byte, going on after short writes. Fails with the errno
// value, or with 0 when a write accepted no bytes at all (callers report
// that as "failed to write whole buffer").
Result<Unit, int> write_whole_buffer(int fd, const char* data, std::size_t size);

}  // namespace tavik::platform
