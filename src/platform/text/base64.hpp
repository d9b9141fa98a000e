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

// Accepts only the canonical encoding, so every byte sequence has exactly one
// accepted text: the length is a multiple of 4, at most two '=' and only at
// the end, no whitespace or URL-safe characters, and the unused low bits of
// the last symbol before the padding are zero ("QQ==" is accepted, "QR==" is
// not).
Result<std::vector<std::uint8_t>, std::string> base64_decode(
    std::string_view text);

}  // namespace tavik::platform
