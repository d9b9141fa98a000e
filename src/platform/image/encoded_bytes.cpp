/*
 * Serves byte ranges of an encoded image either straight from a span in memory or from a file,
 * through one reusable window refilled with pread.
 */
#include "platform/image/encoded_bytes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavik::platform {

std::span<const std::uint8_t> EncodedBytesInMemory::at(std::uint64_t offset, std::size_t count) {
  (void)count;
  if (offset >= bytes_.size()) return {};
  return bytes_.subspan(static_cast<std::size_t>(offset));
}

std::span<const std::uint8_t> EncodedBytesInFile::at(std::uint64_t offset, std::size_t count) {
  if (offset >= size_) return {};
  const std::uint64_t wanted = std::min<std::uint64_t>({count, kMaxEncodedWindow, size_ - offset});
  const std::uint64_t window_end = window_offset_ + window_.size();
  // A range already inside the current window is served without reading: with a window at 0 of
  // 65536 bytes, offset 1000 with count 100 is answered from it.
  if (offset >= window_offset_ && offset + wanted <= window_end) {
    return std::span<const std::uint8_t>(window_).subspan(static_cast<std::size_t>(offset - window_offset_));
  }
  // After one failed read, every later miss returns empty instead of reading again.
  if (read_error_ != 0) return {};
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxEncodedWindow, size_ - offset));
  window_.resize(length);
  window_offset_ = offset;
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::pread(fd_, window_.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    // An interrupted read is retried; a zero return ends the filling.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_error_ = errno;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // A file that ended early (cut meanwhile) reads as the bytes it still had.
  window_.resize(filled);
  return window_;
}

}  // namespace tavik::platform
