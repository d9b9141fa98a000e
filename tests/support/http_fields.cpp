/*
 * Trims optional white space and finds tokens in comma-separated header values.
 */
#include "support/http_fields.hpp"

#include "platform/text/ascii_text.hpp"

namespace tavik::testing {

std::string_view trim_ows(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

bool lists_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Each element between commas is trimmed before comparing, so "keep-alive , Upgrade" matches
    // "upgrade"; an empty element, as in "a,,b", compares as empty.
    if (platform::iequals_ascii(trim_ows(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace tavik::testing
