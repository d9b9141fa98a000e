/*
 * Escapes a quoted text byte by byte into the caller's string. Six common characters get
 * two-character escapes. Other control bytes and the UTF-8 pairs C2 80..C2 9F get a hex escape.
 * All other bytes are copied unchanged, including any other non-ASCII bytes.
 */
#include "platform/text/debug_text.hpp"

namespace tavik::platform {

namespace {

void append_code_point_escape(std::string& out, unsigned code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  if (code_point >= 0x10) out += kHex[(code_point >> 4) & 0xf];
  out += kHex[code_point & 0xf];
  out += '}';
}

}  // namespace

void append_debug_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_code_point_escape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F are control characters too; in UTF-8 they are C2 80..C2 9F.
      append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace tavik::platform
