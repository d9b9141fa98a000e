/*
 * Checks the syntax that request header names and values must pass before build_transfer hands
 * them to curl.
 */
#include <algorithm>

#include "platform/http/http_client.hpp"

namespace tavik::platform {

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so non-ASCII values are accepted, while CR, LF and the other
    // control bytes are refused.
    return b == '\t' || (b >= 0x20 && b != 0x7f);
  });
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace tavik::platform
