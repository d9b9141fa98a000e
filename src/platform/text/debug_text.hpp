#pragma once

#include <string>
#include <string_view>

namespace tavik::platform {

// Appends text that a message quotes, escaped the way the error texts other
// tools parse expect: backslash, quote, \n, \r, \t and \0 as two characters,
// every other C0 or C1 control character and DEL as \u{hex}, everything else
// as it is. A quoted text can then never break out of its quotes or split a
// log line.
void append_debug_escaped(std::string& out, std::string_view text);

}  // namespace tavik::platform
