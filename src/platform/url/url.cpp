/*
 * Parses an absolute address with a state machine over its code points. parse_url trims the text,
 * drops tabs and line breaks, decodes the rest to code points and hands them to Parser::run. run
 * feeds each code point, then an end marker, to step(). The states gather text in buffer_ (scheme,
 * authority, host, port, file host) or segment_ (path) and store finished, already encoded parts
 * in url_, passing host text to parse_url_host for its scheme's rules. Url::pathname and href join
 * those parts back into one text.
 */
#include "platform/url/url.hpp"

#include "platform/text/ascii_text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/percent_encode_set.hpp"
#include "platform/url/url_host.hpp"

namespace tavik::platform {

namespace {

// Lies above every Unicode code point, so it can never match a decoded character.
constexpr char32_t kEof = char32_t(-1);

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower_code_point(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The text as code points; bytes that are not UTF-8 read as U+FFFD, as a
// browser would have received them.
std::u32string decode_code_points(std::string_view text) {
  // decode_utf8_lossy has already replaced invalid bytes. The one-byte fallback below only keeps
  // the loop moving if a code point still fails to decode.
  const std::string valid = decode_utf8_lossy(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    const std::optional<CodePoint> point = decode_code_point_at(valid, at);
    out += point ? point->value : U'\uFFFD';
    at += point ? point->length : 1;
  }
  return out;
}

// Two code points, an ASCII letter and then ":" or "|", as in "C|"; the normalized form requires
// ":".
bool is_windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// Segments hold "%" escapes as the input wrote them, so "%2e" or "%2E" counts as a dot.
bool is_single_dot_segment(std::string_view segment) { return segment == "." || iequals_ascii(segment, "%2e"); }
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || iequals_ascii(segment, ".%2e") || iequals_ascii(segment, "%2e.") ||
         iequals_ascii(segment, "%2e%2e");
}

// A file path whose only segment is a normalized drive letter such as "C:" keeps it, so ".."
// cannot climb above the drive; an empty path stays empty.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialAuthoritySlashes,
  PathOrAuthority,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

class Parser {
 public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  std::optional<Url> run() {
    // A state may step the pointer back (to -1 when it starts over), so it
    // is signed, and the end is handled like any other code point: the run
    // is over once a state has handled it without stepping back.
    for (pointer_ = 0;; ++pointer_) {
      // For "a:b", pointers 0 to 2 read a, : and b, and pointer 3 reads kEof, after which the loop
      // ends.
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  // Indices before the start, or at and past the end, read as kEof, so states can look ahead or
  // step back without bounds checks.
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? input_[static_cast<std::size_t>(i)] : kEof;
  }
  bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  bool special() const { return is_special_scheme(url_.scheme); }
  // special() reads url_.scheme, which stays empty until the Scheme state sets it, so backslashes
  // count as slashes only after a special scheme is known.
  bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }

  // One code point (or the end) in the current state; false on failure.
  bool step(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower_code_point(c);
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          // NoScheme re-reads this code point and fails.
          --pointer_;
        }
        return true;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower_code_point(c);
          return true;
        }
        if (c == ':') {
          // The buffer holds only lower-cased ASCII here, so narrowing each code point to char is
          // exact.
          url_.scheme.clear();
          for (char32_t s : buffer_) url_.scheme += static_cast<char>(s);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path = std::string();
            state_ = State::OpaquePath;
          }
          return true;
        }
        // Text whose scheme is not ended by ":", such as "ab/c", starts over from -1 in NoScheme,
        // which fails.
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
        return true;

      case State::NoScheme:
        // Without a base to resolve against, an address needs a scheme.
        return false;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return true;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return true;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" belongs to the credentials. Appending its escape
          // where the buffer goes (rather than putting it in front of the
          // buffer) keeps a text of many "@" linear.
          if (at_sign_seen_) (password_token_seen_ ? url_.password : url_.username) += "%40";
          at_sign_seen_ = true;
          for (char32_t point : buffer_) {
            if (point == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password : url_.username, point,
                                   PercentEncodeSet::Userinfo);
          }
          buffer_.clear();
          return true;
        }
        if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
          return true;
        }
        buffer_ += c;
        return true;

      case State::Host:
        // A ":" between "[" and "]" belongs to an IPv6 address, not to a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (!take_host(!special())) return false;
          state_ = State::Port;
          return true;
        }
        if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
          --pointer_;
          if (special() && buffer_.empty()) return false;
          if (!take_host(!special())) return false;
          state_ = State::PathStart;
          return true;
        }
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += c;
        return true;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_ += c;
          return true;
        }
        if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            // Checking after each step stops a long run of digits at the first value above 65535,
            // so "65536" fails before the uint32 could overflow.
            for (char32_t digit : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return false;
            }
            const auto value = static_cast<std::uint16_t>(port);
            url_.port = default_port(url_.scheme) == value ? std::nullopt : std::optional<std::uint16_t>(value);
            buffer_.clear();
          }
          state_ = State::PathStart;
          --pointer_;
          return true;
        }
        // Any other code point, such as the letter in "h:8a", fails.
        return false;

      // Every file address gets a host, which stays empty unless FileHost finds one.
      case State::File:
        url_.host = std::string();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(std::u32string_view(buffer_))) {
            // "file://C:/" names a drive, not a host: the letter stays in
            // the buffer and becomes the first segment.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host = std::string();
            state_ = State::PathStart;
          } else {
            if (!take_host(false)) return false;
            if (url_.host == "localhost") url_.host = std::string();
            state_ = State::PathStart;
          }
          return true;
        }
        buffer_ += c;
        return true;

      // For special schemes, a leading slash or backslash is consumed and anything else is re-read
      // as the first path code point. For other schemes, "?" and "#" open the query or fragment,
      // and at the end the path stays empty.
      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --pointer_;
        }
        return true;

      case State::Path:
        // Each slash ends a segment. The end, "?" or "#" ends the last one, and end_segment then
        // opens the query or fragment.
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          end_segment(c);
          return true;
        }
        append_percent_encoded(segment_, c, PercentEncodeSet::Path);
        return true;

      // An opaque path keeps its characters as written, escaping only C0 controls and code points
      // above "~".
      case State::OpaquePath:
        if (c == '?') {
          url_.query = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
          // Escaped so that the path does not lose it as trailing space
          // once the query or fragment is taken away.
          *url_.opaque_path += "%20";
        } else if (c != kEof) {
          append_percent_encoded(*url_.opaque_path, c, PercentEncodeSet::C0Control);
        }
        return true;

      case State::Query:
        if (c == '#') {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          // Special schemes also escape "'" in the query.
          append_percent_encoded(*url_.query, c, special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
        }
        return true;

      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment, c, PercentEncodeSet::Fragment);
        return true;
    }
    return false;
  }

  // On failure the buffer keeps its text, but the parse stops anyway because step() returns false.
  bool take_host(bool is_opaque) {
    auto host = parse_url_host(buffer_, is_opaque);
    if (!host) return false;
    url_.host = std::move(*host);
    buffer_.clear();
    return true;
  }

  void end_segment(char32_t c) {
    // A Windows drive letter taken over from the file host state.
    if (!buffer_.empty()) {
      for (char32_t point : buffer_) segment_ += static_cast<char>(point);
      buffer_.clear();
    }
    const bool at_slash = is_slash(c);
    if (is_double_dot_segment(segment_)) {
      shorten_path(url_);
      if (!at_slash) url_.path.emplace_back();
    } else if (is_single_dot_segment(segment_)) {
      if (!at_slash) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(std::string_view(segment_))) {
        segment_[1] = ':';
      }
      url_.path.push_back(segment_);
    }
    segment_.clear();
    if (c == '?') {
      url_.query = std::string();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = std::string();
      state_ = State::Fragment;
    }
  }

  std::u32string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  std::u32string buffer_;
  std::string segment_;  // the path segment being read, already encoded
  // The two credential flags carry the username and password split across several "@".
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};

// The char is cast to unsigned first, so bytes of 0x80 and above are not trimmed.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// Credentials are written only with a host, ":" only when there is a password, and the port only
// when parsing kept it.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return Parser(decode_code_points(cleaned)).run();
}

}  // namespace tavik::platform
