#pragma once

#include <string>
#include <string_view>

namespace tavik::platform {

// A random (version 4, RFC 4122 variant) UUID such as
// "3f2b8c1e-9d4a-4e7f-a1b2-c3d4e5f60718": lower-case, hyphenated, 36 characters.
// The bytes come from the operating system's cryptographic generator because
// identifiers may be guessable otherwise; if that generator cannot be used the
// process aborts instead of falling back to weaker randomness.
std::string new_uuid_v4();

// True for 8-4-4-4-12 hexadecimal groups separated by hyphens, in either case.
// The version and variant are not checked, so identifiers made elsewhere are
// accepted too.
bool is_uuid_text(std::string_view text);
// The same, in lower case only: the form new_uuid_v4 gives.
bool is_lower_case_uuid_text(std::string_view text);

}  // namespace tavik::platform
