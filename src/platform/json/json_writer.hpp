#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_value.hpp"

namespace tavik::json {

// Writes JSON text: compact (no blank or line break anywhere) or pretty
// (two-space indent, "key": value), with the fixed escapes and number forms.
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

  void string(std::string_view s);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // NaN and infinities are written as null
  void boolean(bool v);
  void null();
  void value(const Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char c);
  void close(char c);
  void before_value();
  void newline_indent();

  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> has_items_;
  std::string out_;
};

void append_escaped_string(std::string& out, std::string_view s);

// The length of the longest start of `s` that ends before a character (never
// inside one) and that append_escaped_string writes in at most `max_written`
// bytes, quotes not counted. A byte that continues no character counts as
// one of its own.
std::size_t escaped_prefix_length(std::string_view s, std::size_t max_written);

std::string to_compact_text(const Value& v);
// A start of to_compact_text(v) of at least `wanted` bytes (the whole text
// when it is shorter), written without the rest: a large value is never
// written whole only to keep its beginning.
std::string to_compact_text_start(const Value& v, std::size_t wanted);
std::string to_pretty_text(const Value& v);

// The length of to_compact_text(v), worked out without writing the text.
// Counting stops once it passes `stop_after`: a result above `stop_after`
// says only that the text would be longer than that.
std::size_t compact_text_size(const Value& v, std::size_t stop_after = static_cast<std::size_t>(-1));

}  // namespace tavik::json
