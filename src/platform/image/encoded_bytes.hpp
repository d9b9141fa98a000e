#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik::platform {

// The bytes of an encoded file, read where they lie: in memory, or in a file
// read back a window at a time, so that following a file's structure never
// holds the file whole.
class EncodedBytes {
 public:
  virtual ~EncodedBytes() = default;

  virtual std::uint64_t size() const = 0;

  // The bytes from `offset` on: at least `count` of them, or all that are
  // left when fewer, unless reading failed (then fewer, possibly none). A
  // count above kMaxEncodedWindow is served as kMaxEncodedWindow. The span
  // stays valid until the next call.
  virtual std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t count) = 0;
};

inline constexpr std::size_t kMaxEncodedWindow = 64u * 1024u;

// Bytes already in memory; served without a copy.
class EncodedBytesInMemory final : public EncodedBytes {
 public:
  explicit EncodedBytesInMemory(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t count) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// The first `size` bytes of an open file, read with pread(2) into one window
// of kMaxEncodedWindow bytes; the descriptor's offset is left alone. The
// first failed read is kept as its errno value.
class EncodedBytesInFile final : public EncodedBytes {
 public:
  EncodedBytesInFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t count) override;
  // 0 while every read succeeded.
  int read_error() const { return read_error_; }

 private:
  int fd_;
  std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_offset_ = 0;
  int read_error_ = 0;
};

}  // namespace tavik::platform
