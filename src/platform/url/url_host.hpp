#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {

// Parses the host part of an address as web browsers do and returns it in
// its serialised form: an IPv6 address in brackets, compressed and in lower
// case; an IPv4 address in dotted decimal, whatever form of numbers it was
// given in (decimal, octal with a leading 0, hexadecimal with 0x, fewer than
// four parts); a domain percent-decoded, mapped and converted to ASCII
// (international names to their "xn--" form); or, for an opaque host (a
// scheme without special host rules), the text with controls and non-ASCII
// percent-encoded. None when the host is not valid.
std::optional<std::string> parse_url_host(std::u32string_view input, bool is_opaque);

// A domain (UTF-8) as the ASCII name that is looked up; none when it cannot
// be converted or the result is empty or holds a code point no domain may
// hold.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tavik::platform
