/*
 * Tests membership from the smallest set outward, each set adding its own characters to those of
 * the sets before it, and writes a code point either raw or as "%XX" escapes of its UTF-8 bytes.
 */
#include "platform/url/percent_encode_set.hpp"

namespace tavik::platform {

bool in_percent_encode_set(char32_t c, PercentEncodeSet set) {
  // C0 controls, DEL and everything beyond ASCII belong to every set, so any non-ASCII code point
  // is escaped.
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Query:
    case PercentEncodeSet::SpecialQuery:
    case PercentEncodeSet::Path:
    case PercentEncodeSet::Userinfo:
      break;
  }
  // Query, SpecialQuery, Path and Userinfo all contain these characters. Each later return closes
  // one set: Query ends here, SpecialQuery adds "'", Path adds ? ^ ` { } and Userinfo adds the
  // rest.
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == PercentEncodeSet::Query) return false;
  if (set == PercentEncodeSet::SpecialQuery) return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == PercentEncodeSet::Path) return false;
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '|';
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_percent_encoded(std::string& out, char32_t c, PercentEncodeSet set) {
  if (!in_percent_encode_set(c, set)) {
    // Only printable ASCII reaches this line, so the narrowing cast is exact.
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  // For example "é" (U+00E9) has the bytes C3 A9 and is written "%C3%A9".
  for (unsigned char byte : bytes) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
}

}  // namespace tavik::platform
