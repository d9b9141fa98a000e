#pragma once

#include <string>
#include <string_view>

namespace tavik::platform::gtk {

// A fresh random token for one run: 64 lower-case hex digits from the
// kernel's generator.
std::string new_request_token();

// Compares in a time that depends only on the expected token's length.
bool same_token(std::string_view given, std::string_view expected);

}  // namespace tavik::platform::gtk
