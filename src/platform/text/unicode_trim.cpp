#include "platform/text/unicode_trim.hpp"

#include <cstddef>
#include <optional>

#include "platform/text/utf8.hpp"

namespace tavik::platform {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool has_white_space_property(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the white space character that starts `text`, or 0.
std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  // Strict decoding: an overlong form such as C0 A0 is not a space.
  const auto decoded = decode_code_point_at(text, 0);
  if (!decoded || !has_white_space_property(decoded->value)) return 0;
  return decoded->length;
}

// Length in bytes of the white space character that ends `text`, or 0.
// Walking back over at most three continuation bytes finds the only possible
// start of a well-formed last character; the decoded length must then reach
// exactly the end, otherwise the tail is malformed and counts as text.
std::size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const auto decoded = decode_code_point_at(text, start);
  if (!decoded || start + decoded->length != text.size() || !has_white_space_property(decoded->value)) {
    return 0;
  }
  return decoded->length;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view utf8) {
  while (const std::size_t n = leading_space_length(utf8)) {
    utf8.remove_prefix(n);
  }
  while (const std::size_t n = trailing_space_length(utf8)) {
    utf8.remove_suffix(n);
  }
  return utf8;
}

bool is_blank_unicode(std::string_view utf8) { return trim_unicode_whitespace(utf8).empty(); }

}  // namespace tavik::platform
