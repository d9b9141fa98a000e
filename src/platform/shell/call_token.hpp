#pragma once

#include <string>
#include <string_view>

namespace tavik::platform {

// A fresh secret for one run of a shell, which the page sends with every
// call: 64 lower-case hex digits (244 random bits) from the system's
// cryptographic generator.
std::string new_call_token();

// Whether `given` is `expected`, compared in a time that depends only on the
// expected token's length, never on how much of a guess was right.
bool same_token(std::string_view given, std::string_view expected);

}  // namespace tavik::platform
