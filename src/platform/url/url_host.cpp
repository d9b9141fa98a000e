/*
 * Parses the host part of an address, given as code points, into its serialised form. A bracketed
 * host goes to the IPv6 parser and is written back in compressed form. An opaque host of a
 * non-special scheme is only checked for forbidden code points and escaped. Any other host is
 * percent-decoded, mapped to ASCII (lower-cased, or passed through ICU's UTS #46 converter when it
 * has non-ASCII bytes) and checked for forbidden code points. It is read as IPv4 when its last
 * label is a number. Each failure returns none.
 */
#include "platform/url/url_host.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include <unicode/uidna.h>

#include "platform/text/ascii_text.hpp"
#include "platform/text/percent_decode.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/percent_encode_set.hpp"

namespace tavik::platform {

namespace {

bool is_host_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) { return is_host_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_value(char32_t c) {
  if (is_host_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Forbidden in every host; domains also forbid all C0 controls, "%" and DEL.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------
// IPv6

using Ipv6Pieces = std::array<std::uint16_t, 8>;

// compress records the piece index where "::" appeared, and the "::" itself advances piece_index,
// so it always stands for at least one zero piece. For "1::2", the 1 lands at index 0 and the 2 at
// index 2 with compress 2, and the swap loop below moves the 2 to index 7.
std::optional<Ipv6Pieces> parse_ipv6(std::u32string_view input) {
  Ipv6Pieces address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : char32_t(-1); };
  constexpr char32_t kEof = char32_t(-1);

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A piece has at most four hex digits; a fifth, as in "12345", is left unread and fails the
    // ":" or end test below.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read are re-read as the first decimal number. An IPv4 tail needs two
      // pieces, so it must start by piece 6.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_host_digit(at(pointer))) return std::nullopt;
        while (is_host_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // swaps counts the pieces read after "::". Each moves from its index to the highest free one,
    // the last first, leaving zeros behind.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const Ipv6Pieces& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is written as "0" rather than compressed, and a later
  // run of equal length does not replace the first.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // After "::", zero pieces are skipped until a nonzero one. At index 0 the "::" supplies both
    // colons; elsewhere, the ":" after the previous piece supplies one, so [1,0,0,0,0,0,0,2] gives
    // "[1::2]".
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    unsigned value = address[i];
    // Digits are produced lowest first without leading zeros, so 0x00AB is written "ab".
    do {
      piece.insert(piece.begin(), kHex[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------
// IPv4

// A number too large for any address part saturates here; only whether it
// exceeds the limits matters.
constexpr std::uint64_t kNumberCap = std::uint64_t(1) << 40;

// Reads one dotted part as decimal, as octal after a leading "0", or as hexadecimal after "0x":
// "0x1F" gives 31, "010" gives 8, "0x" gives 0 and "09" fails.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex_digit(static_cast<unsigned char>(c))) return std::nullopt;
      digit = hex_value(static_cast<unsigned char>(c));
    } else {
      if (c < '0' || c > (radix == 8 ? '7' : '9')) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    // Saturating keeps value * radix within 64 bits, since 2^40 times 16 still fits.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// Splits at every dot and keeps empty parts, so "a..b." gives "a", "", "b" and "". The result is
// never empty, which lets callers use back().
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether the last label is a number, which makes the whole host an IPv4
// address (or an invalid one) rather than a domain.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number. A host of only "." does
  // not, because its last part is empty.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // A label of only digits counts even when it is not a valid number, so "a.09" is sent to
  // parse_ipv4 and fails instead of being kept as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  // A label such as "0x1f", which parses as a hex number, also counts.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // Only one trailing dot is dropped, so "1.2.3.4.." keeps five parts and fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// ---------------------------------------------------------------------------

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// "%XX" escapes decoded as bytes; a "%" that starts none stays as it is.
std::string percent_decode_lenient(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An ASCII domain is only lowercased, "xn--" labels included, as the
// browsers do that the web-platform-tests URL cases were recorded with
// ("http://a.b.c.xn--pokxncvks" and "https://xn--/" are accepted as they
// are): its labels are already in the form that is looked up.
bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// UTS #46 processing as the URL Standard asks for it and browsers apply it:
// nontransitional, with the bidirectional and joiner rules, without the
// STD3 ASCII rules (so symbols and "_" pass). ICU's converter is immutable
// once made, so one serves every thread.
const UIDNA* uts46_converter() {
  static const UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
        &status);
    // A failed open leaves nullptr for the rest of the run, and uts46_to_ascii then refuses every
    // non-ASCII domain.
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return converter;
}

// ICU always checks hyphens and DNS lengths; the URL Standard turns both
// checks off (CheckHyphens and VerifyDnsLength are false outside strict
// mode), so those findings alone do not refuse a name.
constexpr std::uint32_t kErrorsTheUrlStandardIgnores = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* converter = uts46_converter();
  // ICU takes int32 lengths, so longer text is refused before the cast.
  if (!converter || domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int32_t>(domain.size());
  // The first try allows the input length plus 64 bytes. On U_BUFFER_OVERFLOW_ERROR, written holds
  // the needed length, the buffer is resized to it, and a second overflow gives none.
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t written = uidna_nameToASCII_UTF8(converter, domain.data(), length, out.data(),
                                                        static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    // Any error bit outside the ignored set, such as a bidi or joiner violation, refuses the name.
    if (U_FAILURE(status) || (info.errors & ~kErrorsTheUrlStandardIgnores) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace

// Both paths must give a nonempty name with no forbidden domain code point, so a space or "%" left
// after decoding, as in "a b", fails here.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_idna(domain)) {
    result = ascii_lower(domain);
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse_url_host(std::u32string_view input, bool is_opaque) {
  // A host starting with "[" must end with "]" and hold a whole IPv6 address between them;
  // "[0:0:0:0:0:0:0:1]" is written back as "[::1]".
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialise_ipv6(*address);
  }
  if (is_opaque) {
    std::string out;
    for (char32_t c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      append_percent_encoded(out, c, PercentEncodeSet::C0Control);
    }
    return out;
  }
  // An empty host fails here, while the opaque hosts above may be empty.
  if (input.empty()) return std::nullopt;
  // Decoding first means "%41" and "A" name the same domain, both ending as "a".
  const std::string domain = decode_utf8_lossy(percent_decode_lenient(to_utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace tavik::platform
