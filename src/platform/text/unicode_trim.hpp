#pragma once

#include <string_view>

namespace tavik::platform {

// Removes leading and trailing characters that have the Unicode White_Space
// property. Zero-width characters such as U+200B and U+FEFF are not white
// space and are kept, so text that only looks empty is still seen as text.
// Bytes that are not well-formed UTF-8 count as ordinary characters.
// The result is a view into `utf8`.
std::string_view trim_unicode_whitespace(std::string_view utf8);

// True when `utf8` is empty or consists only of White_Space characters.
bool is_blank_unicode(std::string_view utf8);

}  // namespace tavik::platform
