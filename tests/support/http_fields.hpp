#pragma once

// Reading HTTP header field values, shared by the test servers and the raw
// test client.

#include <string_view>

namespace tavik::testing {

// The value without the optional white space (spaces and tabs) at either end.
std::string_view trim_ows(std::string_view value);

// Whether a comma-separated field value such as "keep-alive, Upgrade" lists
// the token, compared without regard to ASCII case.
bool lists_token(std::string_view list, std::string_view token);

}  // namespace tavik::testing
