/*
 * Reads JSON text one value at a time for the record readers and parse_text, keeping a byte
 * position and a remaining nesting depth. Callers ask kind() first, which skips whitespace and
 * peeks, then call the matching take_ or begin_ method, which expects the peeked byte still to be
 * at pos_. Objects and arrays are walked with begin_, next_ and end_ calls that check commas,
 * colons and closing brackets. Every failure throws a ReadFailure carrying a line and a column
 * worked out from the byte position.
 */
#include "platform/json/json_text_cursor.hpp"

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/json/json_error.hpp"
#include "platform/json/json_number_text.hpp"
#include "platform/json/json_plain_run.hpp"
#include "platform/memory/huge_page_advice.hpp"
#include "platform/text/utf8.hpp"

namespace tavik::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as 1 to 4 UTF-8 bytes, according to its range: U+00E9 gives 0xC3 0xA9.
// Surrogates are paired before this is called.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

}  // namespace

void TextCursor::fail_at(std::size_t index, std::string reason) const {
  index = std::min(index, text_.size());
  const std::size_t nl = text_.substr(0, index).rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const auto lines = static_cast<std::size_t>(
      std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  throw ReadFailure(Error{std::move(reason), lines + 1, index - line_start});
}

// Reports one byte past pos_, capped at the end of the text, so the column lands just after the
// byte that was peeked at.
void TextCursor::fail_peek(std::string reason) const { fail_at(std::min(text_.size(), pos_ + 1), std::move(reason)); }

void TextCursor::fail_here(std::string reason) { fail_at(pos_, std::move(reason)); }

void TextCursor::fail_after_whitespace(std::string reason) {
  skip_whitespace();
  fail_at(pos_, std::move(reason));
}

// Returns the next non-whitespace byte without consuming it, or -1 at the end of the text. Only
// space, tab, newline and carriage return count as whitespace.
int TextCursor::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
    } else {
      return static_cast<unsigned char>(c);
    }
  }
  return -1;
}

// Each array or object entered lowers remaining_depth_, and the read fails when it reaches zero;
// leave is called on each clean close.
void TextCursor::enter() {
  if (--remaining_depth_ == 0) fail_peek("recursion limit exceeded");
}

// Classifies the next value from its first byte alone, leaving pos_ on that byte. A '-' or a digit
// counts as a Number even if what follows is malformed; parse_number reports that later.
Kind TextCursor::kind() {
  switch (skip_whitespace()) {
    case -1:
      fail_peek("EOF while parsing a value");
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    default:
      fail_peek("expected value");
  }
}

// Checks the rest of a literal byte by byte after its first byte: "tru" at the end of the text
// fails as EOF, while "trux" fails with "expected ident".
void TextCursor::expect_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) fail_at(pos_, "EOF while parsing a value");
    if (text_[pos_++] != expected) fail_at(pos_, "expected ident");
  }
}

// Precondition: kind() returned Bool, so pos_ is on 't' or 'f'.
bool TextCursor::take_bool() {
  if (text_[pos_++] == 't') {
    expect_ident("rue");
    return true;
  }
  expect_ident("alse");
  return false;
}

void TextCursor::take_null() {
  ++pos_;
  expect_ident("ull");
}

// Steps past the opening quote that kind() peeked at.
std::string TextCursor::take_string() {
  ++pos_;
  std::string out;
  parse_string_into(out);
  return out;
}

// The reported position is one past the byte where the invalid sequence starts.
void TextCursor::validate_utf8(std::size_t from, std::size_t to) const {
  const std::size_t bad = platform::find_invalid_utf8(text_.substr(from, to - from));
  if (bad != std::string_view::npos) fail_at(from + bad + 1, "invalid unicode code point");
}

unsigned TextCursor::decode_hex4() {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    fail_at(pos_, "EOF while parsing a string");
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(text_[pos_++]);
    if (v < 0) fail_at(pos_, "invalid escape");
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return n;
}

// Appends the decoded string up to its closing quote and leaves pos_ just after it. Each pass
// copies a plain run in one append, then deals with the byte that stopped it: a closing quote ends
// the string, a backslash starts an escape, and a control byte fails.
void TextCursor::parse_string_into(std::string& out) {
  const std::size_t n = text_.size();
  for (;;) {
    const PlainRun run = plain_run(text_.substr(pos_));
    const std::size_t i = pos_ + run.length;
    // A run that reaches the end of the text means there is no closing quote.
    if (i == n) {
      pos_ = n;
      fail_at(n, "EOF while parsing a string");
    }
    // Only runs containing a byte at or above 0x80 need the UTF-8 check.
    if (!run.ascii) validate_utf8(pos_, i);
    // A large run reserves its whole length and hands the buffer to advise_huge_pages before
    // copying; a smaller run is just appended.
    if (run.length >= platform::kHugePageAdviceMinBytes) {
      out.reserve(out.size() + run.length);
      platform::advise_huge_pages(out.data(), out.capacity());
    }
    out.append(text_.data() + pos_, i - pos_);
    const char c = text_[i];
    pos_ = i + 1;
    if (c == '"') return;
    if (c != '\\') fail_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ >= n) fail_at(n, "EOF while parsing a string");
    switch (text_[pos_++]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        const unsigned first = decode_hex4();
        // A code in DC00–DFFF cannot open a pair, so it fails here.
        if (first >= 0xdc00 && first <= 0xdfff) fail_at(pos_, "lone leading surrogate in hex escape");
        if (first < 0xd800 || first > 0xdbff) {
          append_utf8(out, first);
          break;
        }
        // A leading surrogate must be followed by an escaped trailing one.
        if (pos_ >= n) fail_at(pos_, "EOF while parsing a string");
        // Each check moves pos_ past the offending byte first, so the column lands after it.
        if (text_[pos_] != '\\') {
          ++pos_;
          fail_at(pos_, "unexpected end of hex escape");
        }
        ++pos_;
        if (pos_ >= n) fail_at(pos_, "EOF while parsing a string");
        if (text_[pos_] != 'u') {
          ++pos_;
          fail_at(pos_, "unexpected end of hex escape");
        }
        ++pos_;
        const unsigned second = decode_hex4();
        if (second < 0xdc00 || second > 0xdfff) fail_at(pos_, "lone leading surrogate in hex escape");
        append_utf8(out, 0x10000 + (((first - 0xd800) << 10) | (second - 0xdc00)));
        break;
      }
      default:
        fail_at(pos_, "invalid escape");
    }
  }
}

// Precondition: pos_ is past the opening quote. The view points into text_ when the key has no
// escapes; otherwise it points into scratch_, which the next escaped key or skipped string
// overwrites. A caller that keeps a key across further reads must copy it.
std::string_view TextCursor::parse_key() {
  // Keys almost never hold escapes: hand out a view of the text itself.
  const std::size_t n = text_.size();
  const PlainRun run = plain_run(text_.substr(pos_));
  const std::size_t i = pos_ + run.length;
  if (i < n && text_[i] == '"') {
    if (!run.ascii) validate_utf8(pos_, i);
    const std::string_view key = text_.substr(pos_, i - pos_);
    pos_ = i + 1;
    return key;
  }
  scratch_.clear();
  parse_string_into(scratch_);
  return scratch_;
}

double TextCursor::parse_float_text(std::size_t start, std::size_t end) const {
  double value = 0.0;
  const char* first = text_.data() + start;
  const char* last = text_.data() + end;
  auto res = std::from_chars(first, last, value);
  if (res.ec == std::errc()) return value;
  // Out of range: an overflow is an error, an underflow reads as the nearest
  // subnormal or zero. strtod tells the two apart; the C locale keeps the
  // decimal point a '.' whatever the process locale is.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a terminated string, so the span is copied first.
  const std::string copy(first, last);
  errno = 0;
  value = strtod_l(copy.c_str(), nullptr, c_locale);
  if (std::isinf(value)) fail_at(end, "number out of range");
  return value;
}

// Checks the JSON number grammar while accumulating the integer digits into a 64-bit significand.
// A fraction, an exponent or an overflow marks the number as a float, and parse_float_text then
// reads the whole span again from start.
Number TextCursor::parse_number() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) fail_at(pos_, "EOF while parsing a value");
  const char lead = text_[pos_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  if (lead == '0') {
    // A leading zero may not be followed by a digit, so 01 fails.
    if (pos_ < n && is_digit(text_[pos_])) fail_peek("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    significand = static_cast<std::uint64_t>(lead - '0');
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (!is_float) {
        // The overflow test comes before the multiplication. In 18446744073709551616 the last
        // digit is 6, and the significand 1844674407370955161 exceeds (max-6)/10, so the number
        // becomes a float. The digits after that point are still consumed.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          is_float = true;  // beyond 64 bits: read as a float
        } else {
          significand = significand * 10 + d;
        }
      }
      ++pos_;
    }
  } else {
    fail_at(pos_, "invalid number");
  }
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    bool any = false;
    while (pos_ < n && is_digit(text_[pos_])) {
      ++pos_;
      any = true;
    }
    // A point needs at least one digit after it: "1." fails as an invalid number if something
    // follows, else as EOF.
    if (!any) {
      if (pos_ < n) fail_peek("invalid number");
      fail_peek("EOF while parsing a value");
    }
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) fail_at(pos_, "EOF while parsing a value");
    if (!is_digit(text_[pos_++])) fail_at(pos_, "invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  Number num;
  if (is_float) {
    num.type = Number::Type::F64;
    num.f = parse_float_text(start, pos_);
  } else if (!negative) {
    num.type = Number::Type::U64;
    num.u = significand;
  } else if (significand == 0) {
    // "-0" has neither fraction nor exponent, so it is the integer 0 (and
    // fits an unsigned field like any other 0).
    num.type = Number::Type::U64;
    num.u = 0;
  } else if (significand > (std::uint64_t{1} << 63)) {
    // Negatives beyond the signed range have no integer form.
    num.type = Number::Type::F64;
    num.f = -static_cast<double>(significand);
  } else {
    num.type = Number::Type::I64;
    // Negating in unsigned arithmetic avoids signed overflow for 2^63, which maps to the int64
    // minimum.
    num.i = static_cast<std::int64_t>(0 - significand);
  }
  return num;
}

Number TextCursor::take_number() { return parse_number(); }

// Precondition: kind() saw '{'. Depth is counted before the brace is consumed.
TextCursor::MapIter TextCursor::begin_map() {
  enter();
  ++pos_;
  return MapIter{};
}

// Returns false at '}' without consuming it, leaving that to end_map. Otherwise it checks the
// separator: the first key follows '{' directly, each later key needs a comma, and a comma
// followed by '}' is a trailing comma.
bool TextCursor::next_key(MapIter& it, std::string_view& key) {
  int c = skip_whitespace();
  if (c == -1) fail_peek("EOF while parsing an object");
  if (c == '}') return false;
  if (it.first) {
    it.first = false;
    if (c != '"') fail_peek("key must be a string");
  } else if (c == ',') {
    ++pos_;
    c = skip_whitespace();
    if (c == '}') fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing a value");
    if (c != '"') fail_peek("key must be a string");
  } else {
    fail_peek("expected `,` or `}`");
  }
  ++pos_;
  key = parse_key();
  return true;
}

// Consumes the colon between a key and its value and returns this cursor, so that the value is
// read from it.
TextCursor& TextCursor::value_of(MapIter&) {
  const int c = skip_whitespace();
  if (c == ':') {
    ++pos_;
    return *this;
  }
  if (c == -1) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

void TextCursor::end_map(MapIter&) {
  switch (skip_whitespace()) {
    case '}':
      ++pos_;
      leave();
      return;
    case ',':
      fail_peek("trailing comma");
    case -1:
      fail_peek("EOF while parsing an object");
    default:
      fail_peek("trailing characters");
  }
}

TextCursor::SeqIter TextCursor::begin_seq() {
  enter();
  ++pos_;
  return SeqIter{};
}

// Like next_key, it leaves ']' for end_seq and consumes only the separator before an element.
bool TextCursor::next_element(SeqIter& it) {
  int c = skip_whitespace();
  if (c == -1) fail_peek("EOF while parsing a list");
  if (c == ']') return false;
  if (it.first) {
    it.first = false;
    return true;
  }
  if (c != ',') fail_peek("expected `,` or `]`");
  ++pos_;
  c = skip_whitespace();
  if (c == ']') fail_peek("trailing comma");
  if (c == -1) fail_peek("EOF while parsing a value");
  return true;
}

// The text cursor closes both kinds of sequence alike: anything other than ']' after the last
// element read fails.
void TextCursor::end_seq(SeqIter& it) { end_seq_exact(it); }

void TextCursor::end_seq_exact(SeqIter&) {
  switch (skip_whitespace()) {
    case ']':
      ++pos_;
      leave();
      return;
    case ',':
      ++pos_;
      // An extra comma is told apart by what follows it: ",]" is a trailing comma, anything else
      // is trailing characters.
      if (skip_whitespace() == ']') fail_peek("trailing comma");
      fail_peek("trailing characters");
    case -1:
      fail_peek("EOF while parsing a list");
    default:
      fail_peek("trailing characters");
  }
}

// Builds a generic value recursively; nesting is limited through begin_seq and begin_map.
Value TextCursor::take_value() {
  switch (kind()) {
    case Kind::Null:
      take_null();
      return Value();
    case Kind::Bool:
      return Value(take_bool());
    case Kind::Number: {
      const Number num = parse_number();
      switch (num.type) {
        case Number::Type::U64:
          return Value(num.u);
        case Number::Type::I64:
          return Value(num.i);
        case Number::Type::F64:
          return Value(num.f);
      }
      return Value();
    }
    case Kind::String:
      return Value(take_string());
    case Kind::Array: {
      Value arr = Value::array();
      auto it = begin_seq();
      while (next_element(it)) arr.push_back(take_value());
      end_seq(it);
      return arr;
    }
    case Kind::Object: {
      Value obj = Value::object();
      auto& members = obj.get_ref<Value::object_t&>();
      auto it = begin_map();
      std::string_view key;
      while (next_key(it, key)) {
        // The key is copied before the value is read, because the view may point into scratch_,
        // which reading the value can overwrite.
        std::string k(key);
        value_of(it);
        Value v = take_value();
        // A repeated key keeps its last occurrence.
        members.insert_or_assign(std::move(k), std::move(v));
      }
      end_map(it);
      return obj;
    }
  }
  return Value();
}

// Consumes one value without building it. Strings still go through the full escape and UTF-8
// checks, decoded into scratch_.
void TextCursor::skip_value() {
  switch (kind()) {
    case Kind::Null:
      take_null();
      return;
    case Kind::Bool:
      take_bool();
      return;
    case Kind::Number:
      parse_number();
      return;
    case Kind::String:
      ++pos_;
      scratch_.clear();
      parse_string_into(scratch_);
      return;
    case Kind::Array: {
      auto it = begin_seq();
      while (next_element(it)) skip_value();
      end_seq(it);
      return;
    }
    case Kind::Object: {
      auto it = begin_map();
      std::string_view key;
      while (next_key(it, key)) {
        value_of(it);
        skip_value();
      }
      end_map(it);
      return;
    }
  }
}

// Consumes a scalar to describe it, so the error position lies after that value; arrays and
// objects are named only by kind. For example, true where a string is expected gives "invalid
// type: boolean `true`, expected a string".
void TextCursor::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (kind()) {
    case Kind::Null:
      take_null();
      found = "null";
      break;
    case Kind::Bool:
      found = describe_bool(take_bool());
      break;
    case Kind::Number: {
      const Number num = parse_number();
      found = num.type == Number::Type::U64   ? describe_unsigned(num.u)
              : num.type == Number::Type::I64 ? describe_signed(num.i)
                                              : describe_float(num.f);
      break;
    }
    case Kind::String:
      found = describe_string(take_string());
      break;
    case Kind::Array:
      found = "sequence";
      break;
    case Kind::Object:
      found = "map";
      break;
  }
  fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// A whole-text read ends here: only whitespace may follow the value.
void TextCursor::finish() {
  if (skip_whitespace() != -1) fail_peek("trailing characters");
}

}  // namespace tavik::json
