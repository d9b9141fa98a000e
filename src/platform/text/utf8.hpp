#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {

// Index of the first byte that does not start a well-formed UTF-8 sequence, or
// npos. Overlong forms, surrogates and values above U+10FFFF are refused.
std::size_t find_invalid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// The character that starts at byte `at` (< s.size()) and its length in
// bytes, or none when no well-formed sequence starts there.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decode_code_point_at(std::string_view s, std::size_t at);

// The bytes as UTF-8 text, each maximal ill-formed subsequence (the longest
// prefix of a well-formed sequence, or one byte) replaced by one U+FFFD. This
// is the Unicode-recommended practice that browsers and the common lossy
// decoders follow, so a text decoded here reads the same as it does there.
std::string decode_utf8_lossy(std::string_view bytes);

// Shortens `text` to at most `max_bytes` bytes by dropping its end, cut
// before the character that would cross the limit, so that no character is
// split and valid UTF-8 stays valid. A shorter text is left as it is.
void cut_utf8_to(std::string& text, std::size_t max_bytes);

}  // namespace tavik::platform
