/*
 * Makes the per-run call token from two dash-free UUIDs and compares a given token against it.
 */
#include "platform/shell/call_token.hpp"

#include "platform/text/uuid.hpp"

namespace tavik::platform {

std::string new_call_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    for (char c : new_uuid_v4()) {
      if (c != '-') token.push_back(c);
    }
  }
  return token;
}

bool same_token(std::string_view given, std::string_view expected) {
  // A length mismatch already sets the difference, yet the loop still runs over every expected
  // byte, padding a shorter guess with zeros.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
    difference |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

}  // namespace tavik::platform
