#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavik::platform {

// Case folding of the ASCII letters alone. Protocol words, header names,
// schemes and file extensions are ASCII, and leaving every other byte as it
// is keeps UTF-8 text intact.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// The text without every trailing occurrence of `c` ("https://h/v1///" and
// '/' give "https://h/v1").
std::string_view strip_trailing(std::string_view s, char c);

// Whether any of the words occurs in the text, byte for byte.
bool contains_any(std::string_view text, std::span<const std::string_view> words);

}  // namespace tavik::platform
