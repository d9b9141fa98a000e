#include "platform/unicode_trim.hpp"

#include <cstddef>
#include <optional>

namespace tavik::platform {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // in bytes
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict decoding matters here: an overlong form such as C0 A0 must not be
// mistaken for a space, or trimming would disagree with other UTF-8 tools.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t pos) {
  const std::size_t available = text.size() - pos;
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[pos + i]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return CodePoint{lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (available < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF) return std::nullopt;
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return CodePoint{value, length};
}

bool has_white_space_property(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the white space character that starts `text`, or 0.
std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto decoded = decode_at(text, 0);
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
  while (start > 0 && text.size() - start < 4 &&
         is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const auto decoded = decode_at(text, start);
  if (!decoded || start + decoded->length != text.size() ||
      !has_white_space_property(decoded->value)) {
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

bool is_blank_unicode(std::string_view utf8) {
  return trim_unicode_whitespace(utf8).empty();
}

}  // namespace tavik::platform
