#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::platform {

// An absolute address as web browsers read it. Every text member is already
// in its serialised, percent-encoded ASCII form.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised; empty for "file:///"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  // The path as segments, or, for an address such as "mailto:x" whose path
  // is not hierarchical, one opaque text.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  // "/" plus the segments joined with "/", or the opaque path.
  std::string pathname() const;
  // The whole address, as it is requested and shown.
  std::string href() const;
};

// Parses an absolute address (there is no base to resolve a relative one
// against): leading and trailing controls and spaces are ignored, tabs and
// line breaks anywhere are dropped, the scheme is lower-cased, backslashes
// count as slashes for the special schemes (http, https, ws, wss, ftp,
// file), the host is parsed by its scheme's rules, "." and ".." segments are
// resolved and what may not appear as such is percent-encoded. None when the
// text is not a valid absolute address.
std::optional<Url> parse_url(std::string_view input);

}  // namespace tavik::platform
