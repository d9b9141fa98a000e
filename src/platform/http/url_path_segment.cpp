/*
 * Percent-encodes text byte by byte as a single path segment, escaping every byte outside the
 * unreserved set.
 */
#include "platform/http/url_path_segment.hpp"

#include <algorithm>

namespace tavik::platform {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  // Example: ".." becomes "%2E%2E", while "a..b" keeps its dots because it is not made only of
  // dots.
  const bool only_dots = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
  std::string out;
  // Each byte grows to at most three characters, so one reservation is enough.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) && !(only_dots && c == '.')) {
      out.push_back(ch);
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

}  // namespace tavik::platform
