#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tavik::platform {

// The whole content of a file, or the errno value of the failure.
Result<std::string, int> read_whole_file(const std::filesystem::path& path);
Result<std::vector<std::uint8_t>, int> read_whole_file_bytes(const std::filesystem::path& path);

// Writes every byte, going on after short writes. Fails with the errno
// value, or with 0 when a write accepted no bytes at all (callers report
// that as "failed to write whole buffer").
Result<Unit, int> write_whole_buffer(int fd, const char* data, std::size_t size);

}  // namespace tavik::platform
