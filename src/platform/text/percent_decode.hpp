#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {

// The value of a hexadecimal digit in either case, or -1.
int hex_digit_value(char c);

// Decodes every "%XX" escape; nothing when a "%" does not start a two-digit
// escape, so a malformed name is refused rather than guessed at.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace tavik::platform
