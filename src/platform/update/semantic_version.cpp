/*
 * Parses and orders strict semantic versions. parse_semantic_version splits off the build part
 * after the first "+", then the pre-release part after the first "-" of what remains, and reads
 * the three core numbers from the rest. The anonymous helpers check each part's characters and
 * leading zeros. operator<=> compares the core numbers, then the pre-release identifiers one by
 * one through compare_identifier, and never looks at build. to_text joins the fields back with the
 * same separators.
 */
#include "platform/update/semantic_version.hpp"

#include <limits>

namespace tavik::platform::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Empty text is not numeric, so an empty identifier is never treated as a number.
bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A core number: digits only, no leading zero, fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before multiplying, so the value never wraps: for "18446744073709551615" the last
    // step has value 1844674407370955161 against (max - 5) / 10 = 1844674407370955161 and passes,
    // while a final digit of 6 gives a bound of 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// Keeps empty pieces: "1..2" gives "1", "", "2", a trailing separator adds an empty last piece,
// and empty text gives one empty piece, which every caller then rejects.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Appends to out as it goes, so on failure out holds the identifiers before the bad one, and the
// caller then discards the whole version. Build identifiers (pre_release false) may keep leading
// zeros.
bool parse_identifiers(std::string_view s, bool pre_release, std::vector<std::string>& out) {
  for (std::string_view id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
    }
    // Numeric pre-release identifiers take part in ordering, so they must be
    // written in one way only.
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') return false;
    out.emplace_back(id);
  }
  return true;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_numeric(a);
  const bool b_num = is_numeric(b);
  if (a_num && b_num) {
    // Without leading zeros, the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below any text one, so "1" < "alpha", while two text identifiers
  // compare by plain character order.
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (pre_release.empty() || other.pre_release.empty()) {
    // A release outranks every pre-release of the same numbers.
    return other.pre_release.size() == 0 && pre_release.size() == 0 ? std::strong_ordering::equal
           : pre_release.empty()                                    ? std::strong_ordering::greater
                                                                    : std::strong_ordering::less;
  }
  // When the shared prefix is equal, the longer list ranks higher, so 1.0.0-alpha < 1.0.0-alpha.1.
  const std::size_t n = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
  }
  return pre_release.size() <=> other.pre_release.size();
}

std::string SemanticVersion::to_text() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + pre_release[i];
  for (std::size_t i = 0; i < build.size(); ++i) text += (i == 0 ? "+" : ".") + build[i];
  return text;
}

Result<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return make_err("invalid semantic version \"" + std::string(text) + "\""); };
  std::string_view rest = text;
  SemanticVersion v;
  // The plus is found first because build identifiers may contain hyphens: in "1.2.3-rc.1+b-5" the
  // dash of "b-5" must not start a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!parse_identifiers(rest.substr(plus + 1), false, v.build)) return invalid();
    rest = rest.substr(0, plus);
  }
  // The first dash of what remains starts the pre-release, and its later hyphens stay inside
  // identifiers; the core itself never holds a dash.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    if (!parse_identifiers(rest.substr(dash + 1), true, v.pre_release)) return invalid();
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return invalid();
  }
  return v;
}

}  // namespace tavik::platform::update
