#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/json_cursor.hpp"
#include "platform/json/json_value.hpp"

namespace tavik::json {

// A pull reader over JSON text. Record readers walk the text with it directly,
// without building a tree first; errors are thrown as ReadFailure carrying the
// line and column where the reader stopped.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  // Skips whitespace and tells what comes next; fails on end of input or on a
  // character that cannot start a value.
  Kind kind();

  std::string take_string();
  bool take_bool();
  void take_null();
  Number take_number();
  Value take_value();
  void skip_value();

  // Fails with "invalid type: <what was found>, expected <expected>", reading
  // the offending scalar first so that the position lies after it.
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  // Fails with a message of the caller's, positioned where the reader stands.
  [[noreturn]] void fail_here(std::string reason);
  // Same, after skipping whitespace (where a failure found between two members
  // is reported).
  [[noreturn]] void fail_after_whitespace(std::string reason);

  struct MapIter {
    bool first = true;
  };
  MapIter begin_map();
  // Reads the next key; false at the closing brace, which is left unread.
  bool next_key(MapIter& it, std::string_view& key);
  // The reader for the value under the key just read (reads the colon).
  TextCursor& value_of(MapIter& it);
  void end_map(MapIter& it);

  struct SeqIter {
    bool first = true;
  };
  SeqIter begin_seq();
  // True when another element follows; false at the closing bracket, left unread.
  bool next_element(SeqIter& it);
  TextCursor& element(SeqIter& it) {
    (void)it;
    return *this;
  }
  void end_seq(SeqIter& it);
  // Closes an array that must hold no further element.
  void end_seq_exact(SeqIter& it);

  // Requires that only whitespace remains.
  void finish();

 private:
  int skip_whitespace();  // next byte or -1
  [[noreturn]] void fail_at(std::size_t index, std::string reason) const;
  [[noreturn]] void fail_peek(std::string reason) const;
  void enter();
  void leave() { ++remaining_depth_; }
  void expect_ident(std::string_view rest);
  void parse_string_into(std::string& out);
  std::string_view parse_key();
  Number parse_number();
  double parse_float_text(std::size_t start, std::size_t end) const;
  void validate_utf8(std::size_t from, std::size_t to) const;
  unsigned decode_hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth;
  std::string scratch_;
};

}  // namespace tavik::json
