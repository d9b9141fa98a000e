/*
 * Produces JSON text from Value trees or from a stream of Writer calls. Escaping goes through one
 * 256-entry table. Writer keeps a per-container flag that decides commas and, in pretty mode, line
 * breaks and indentation. Two helpers work on compact output without writing it all:
 * add_compact_size counts its bytes, and append_compact_start writes only its beginning. Both must
 * match Writer's compact output byte for byte, so a change to escapes or number forms has to reach
 * all three.
 */
#include "platform/json/json_writer.hpp"

#include <array>
#include <cmath>

#include "platform/json/json_number_text.hpp"
#include "platform/json/json_plain_run.hpp"

namespace tavik::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0 = copy as is; otherwise the character after the backslash ('u' = \u00XX).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr auto kEscape = make_escape_table();

}  // namespace

void append_escaped_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  // In each pass the run plain_run_length measures from start is copied whole, s[i] after it is
  // escaped, and scanning resumes one byte later.
  for (std::size_t i = plain_run_length(s); i < s.size(); i = start + plain_run_length(s.substr(start))) {
    const char esc = kEscape[static_cast<unsigned char>(s[i])];
    out.append(s.data() + start, i - start);
    out.push_back('\\');
    out.push_back(esc);
    if (esc == 'u') {
      const auto c = static_cast<unsigned char>(s[i]);
      out += "00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
    start = i + 1;
  }
  // Copies the text after the last escape; when nothing needs escaping the loop never runs and all
  // of s is copied here.
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

// end marks where the latest character began, so a budget overrun returns a cut before that
// character. For "aé" (é is C3 A9) with max 2, i=2 is a continuation, end stays 1, written reaches
// 3, and 1 is returned.
std::size_t escaped_prefix_length(std::string_view s, std::size_t max_written) {
  std::size_t written = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    // A character is at most four bytes long, so a fifth byte in a row that
    // looks like a continuation is a stray one and may end the text.
    if ((byte & 0xC0) != 0x80 || i - end >= 4) end = i;
    const char esc = kEscape[byte];
    written += esc == 0 ? 1 : (esc == 'u' ? 6 : 2);
    if (written > max_written) return end;
  }
  return s.size();
}

namespace {

// What append_escaped_string writes for `s`, quotes included.
std::size_t escaped_string_size(std::string_view s) {
  std::size_t size = 2 + s.size();
  for (std::size_t i = plain_run_length(s); i < s.size(); i += 1 + plain_run_length(s.substr(i + 1))) {
    size += kEscape[static_cast<unsigned char>(s[i])] == 'u' ? 5 : 1;
  }
  return size;
}

// Adds the sizes of v and of what it holds to `size`, and gives up once the
// total passes `stop_after`.
void add_compact_size(const Value& v, std::size_t stop_after, std::size_t& size) {
  // The check runs only on entry, so one long string is still counted whole. The result can pass
  // stop_after by more than one item.
  if (size > stop_after) return;
  std::string number;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      // These cases match Writer::value, which writes null and discarded as "null".
      size += 4;
      break;
    case Value::value_t::boolean:
      size += v.get<bool>() ? 4 : 5;
      break;
    case Value::value_t::number_unsigned:
      append_u64(number, v.get<std::uint64_t>());
      size += number.size();
      break;
    case Value::value_t::number_integer:
      append_i64(number, v.get<std::int64_t>());
      size += number.size();
      break;
    case Value::value_t::number_float:
      if (std::isfinite(v.get<double>())) {
        append_float(number, v.get<double>());
        size += number.size();
      } else {
        // Non-finite floats are counted as "null", as Writer::f64 writes them.
        size += 4;
      }
      break;
    case Value::value_t::string:
      size += escaped_string_size(v.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      const auto& items = v.get_ref<const Value::array_t&>();
      // Brackets plus n-1 commas: [1,2,3] counts 2 + 2 + 3 digits = 7.
      size += 2 + (items.empty() ? 0 : items.size() - 1);
      for (const auto& e : items) add_compact_size(e, stop_after, size);
      break;
    }
    case Value::value_t::object: {
      const auto& items = v.get_ref<const Value::object_t&>();
      size += 2 + (items.empty() ? 0 : items.size() - 1);
      for (const auto& [k, e] : items) {
        // The key with its quotes and escapes, plus the colon.
        size += escaped_string_size(k) + 1;
        add_compact_size(e, stop_after, size);
      }
      break;
    }
    case Value::value_t::binary: {
      const auto& bytes = v.get_binary();
      size += 2 + (bytes.empty() ? 0 : bytes.size() - 1);
      for (auto b : bytes) {
        number.clear();
        append_u64(number, b);
        size += number.size();
      }
      break;
    }
  }
}

}  // namespace

// Indents two spaces per open container. In close the stack is popped first, so the closer lines
// up with its opener's depth.
void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(has_items_.size() * 2, ' ');
}

// A value just after a key follows the colon directly. A top-level value (empty stack) gets
// nothing. Otherwise a comma goes before every item but the first, and pretty output puts each
// item on its own line.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::open(char c) {
  before_value();
  out_.push_back(c);
  has_items_.push_back(false);
}

void Writer::close(char c) {
  const bool had = has_items_.back();
  has_items_.pop_back();
  // An empty container closes right after its opener, so "[]" and "{}" stay on one line even in
  // pretty mode.
  if (pretty_ && had) newline_indent();
  out_.push_back(c);
}

void Writer::key(std::string_view k) {
  before_value();
  append_escaped_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  // Tells the next value not to add a comma or a line break.
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped_string(out_, s);
}

void Writer::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}

void Writer::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}

void Writer::f64(double v) {
  before_value();
  if (std::isfinite(v)) {
    append_float(out_, v);
  } else {
    out_ += "null";
  }
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      null();
      break;
    case Value::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Value::value_t::number_unsigned:
      u64(v.get<std::uint64_t>());
      break;
    case Value::value_t::number_integer:
      i64(v.get<std::int64_t>());
      break;
    case Value::value_t::number_float:
      f64(v.get<double>());
      break;
    case Value::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v.get_ref<const Value::array_t&>()) value(e);
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    case Value::value_t::binary:
      // Never built by this program; written as its byte list would be.
      begin_array();
      for (auto b : v.get_binary()) u64(b);
      end_array();
      break;
  }
}

std::string to_compact_text(const Value& v) {
  Writer w;
  w.value(v);
  return w.take();
}

namespace {

// Appends the compact text of `v` until `out` holds at least `wanted` bytes;
// false once it does (the text written so far is a start of the whole).
bool append_compact_start(std::string& out, const Value& v, std::size_t wanted) {
  // Returning false here is what makes every enclosing container stop writing as well.
  if (out.size() >= wanted) return false;
  switch (v.type()) {
    case Value::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      // A cut falls before a character of up to four bytes: the room is
      // widened by that much, so the start still reaches `wanted`.
      const std::size_t room = wanted - out.size() + 4;
      const std::size_t taken = escaped_prefix_length(s, room);
      append_escaped_string(out, std::string_view(s).substr(0, taken));
      // A string that fits whole keeps its closing quote, and writing goes on only while the
      // output is still short of wanted.
      if (taken == s.size()) return out.size() < wanted;
      out.pop_back();  // the closing quote is not where the whole text has it
      return false;
    }
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_ref<const Value::array_t&>()) {
        // A closing bracket is written only after every element has fitted. A stop inside an
        // element leaves the container open, as a true start of the text would be.
        if (!first) out.push_back(',');
        first = false;
        if (!append_compact_start(out, e, wanted)) return false;
      }
      out.push_back(']');
      return out.size() < wanted;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_escaped_string(out, k);
        out.push_back(':');
        if (!append_compact_start(out, e, wanted)) return false;
      }
      out.push_back('}');
      return out.size() < wanted;
    }
    // Scalars other than strings are written whole, so the output may pass wanted by up to one
    // number or literal.
    default: {
      Writer w;
      w.value(v);
      out += w.text();
      return out.size() < wanted;
    }
  }
}

}  // namespace

std::string to_compact_text_start(const Value& v, std::size_t wanted) {
  std::string out;
  (void)append_compact_start(out, v, wanted);
  return out;
}

// With the default stop_after the count never stops early and is exact.
std::size_t compact_text_size(const Value& v, std::size_t stop_after) {
  std::size_t size = 0;
  add_compact_size(v, stop_after, size);
  return size;
}

std::string to_pretty_text(const Value& v) {
  Writer w(true);
  w.value(v);
  return w.take();
}

}  // namespace tavik::json
