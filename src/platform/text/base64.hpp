#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tavik::platform {

// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Appends to `out` the base64 form of bytes that arrive in pieces, the same
// text base64_encode gives for all of them at once, so a large input never
// has to be held whole beside its text. finish() writes the last group and
// its padding; append may throw std::bad_alloc as the text grows.
class Base64Appender {
 public:
  explicit Base64Appender(std::string& out) : out_(out) {}
  void append(std::span<const std::uint8_t> bytes);
  void finish();

 private:
  std::string& out_;
  std::uint8_t pending_[2] = {};
  std::size_t pending_count_ = 0;
};

// Accepts only the canonical encoding, so every byte sequence has exactly one
// accepted text: the length is a multiple of 4, at most two '=' and only at
// the end, no whitespace or URL-safe characters, and the unused low bits of
// the last symbol before the padding are zero ("QQ==" is accepted, "QR==" is
// not).
Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tavik::platform
