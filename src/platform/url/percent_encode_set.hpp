#pragma once

#include <string>

namespace tavik::platform {

// The sets of code points that URL serialisation writes as "%XX" escapes of
// their UTF-8 bytes. Each set contains the ones above it.
enum class PercentEncodeSet {
  C0Control,     // C0 controls and everything above "~"
  Fragment,      // + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ^ ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] |
};

bool in_percent_encode_set(char32_t c, PercentEncodeSet set);

// Appends the code point to `out`: as its UTF-8 bytes, each escaped with
// upper-case hexadecimal digits when the code point is in the set.
void append_percent_encoded(std::string& out, char32_t c, PercentEncodeSet set);

// Appends the code point's UTF-8 bytes.
void append_utf8(std::string& out, char32_t c);

}  // namespace tavik::platform
