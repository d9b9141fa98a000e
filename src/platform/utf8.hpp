#pragma once

#include <cstddef>
#include <string_view>

namespace tavik::platform {

// Index of the first byte that does not start a well-formed UTF-8 sequence, or
// npos. Overlong forms, surrogates and values above U+10FFFF are refused.
std::size_t find_invalid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

}  // namespace tavik::platform
