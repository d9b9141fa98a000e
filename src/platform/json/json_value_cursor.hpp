#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/json_cursor.hpp"
#include "platform/json/json_value.hpp"

namespace tavik::json {

// Lets the record readers walk an in-memory JSON value with the same calls as
// TextCursor. Errors carry no position; objects are visited in the byte order
// of their keys, which is the order a value keeps them in.
struct ValueMapIter;
struct ValueSeqIter;

class ValueCursor {
 public:
  ValueCursor() = default;
  explicit ValueCursor(const Value& v) : v_(&v) {}

  Kind kind() const;

  std::string take_string() const { return v_->get_ref<const std::string&>(); }
  bool take_bool() const { return v_->get<bool>(); }
  void take_null() const {}
  Number take_number() const;
  Value take_value() const { return *v_; }
  void skip_value() const {}
  const Value& current() const { return *v_; }

  [[noreturn]] void fail_invalid_type(std::string_view expected) const;
  [[noreturn]] void fail_here(std::string reason) const;
  [[noreturn]] void fail_after_whitespace(std::string reason) const { fail_here(std::move(reason)); }

  using MapIter = ValueMapIter;
  MapIter begin_map() const;
  bool next_key(MapIter& it, std::string_view& key) const;
  ValueCursor& value_of(MapIter& it) const;
  void end_map(MapIter&) const {}

  using SeqIter = ValueSeqIter;
  SeqIter begin_seq() const;
  bool next_element(SeqIter& it) const;
  ValueCursor& element(SeqIter& it) const;
  void end_seq(SeqIter&) const {}
  void end_seq_exact(SeqIter& it) const;

  void finish() const {}

 private:
  const Value* v_ = nullptr;
};

struct ValueMapIter {
  Value::object_t::const_iterator it, end;
  bool started = false;
  ValueCursor sub;
};

struct ValueSeqIter {
  const Value::array_t* items = nullptr;
  std::size_t next = 0;
  ValueCursor sub;
};

inline ValueCursor& ValueCursor::value_of(MapIter& it) const { return it.sub; }
inline ValueCursor& ValueCursor::element(SeqIter& it) const { return it.sub; }

// "integer `5`", "string \"x\"", "null", "sequence", "map", ...
std::string describe_value(const Value& v);

}  // namespace tavik::json
