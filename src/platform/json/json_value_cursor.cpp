/*
 * Answers the cursor calls over an in-memory Value instead of text. The map and sequence iterators
 * each hold a sub-cursor, and next_key or next_element points it at the current member; value_of
 * and element return that sub-cursor. So next_key or next_element must succeed before the member
 * is read. Failures are thrown as ReadFailure with line and column 0, since a tree has no text
 * position.
 */
#include "platform/json/json_value_cursor.hpp"

#include "platform/json/json_error.hpp"
#include "platform/json/json_number_text.hpp"

namespace tavik::json {

// The default case covers null, discarded and binary, so a binary value reports as Null here, even
// though describe_value calls it a sequence.
Kind ValueCursor::kind() const {
  switch (v_->type()) {
    case Value::value_t::boolean:
      return Kind::Bool;
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer:
    case Value::value_t::number_float:
      return Kind::Number;
    case Value::value_t::string:
      return Kind::String;
    case Value::value_t::array:
      return Kind::Array;
    case Value::value_t::object:
      return Kind::Object;
    default:
      return Kind::Null;
  }
}

// The caller is expected to have seen Kind::Number first. Each integer comes out in one form by
// its sign, whichever way the tree stored it: 5 stored as signed gives U64 5, and -5 gives I64 -5.
Number ValueCursor::take_number() const {
  Number num;
  switch (v_->type()) {
    case Value::value_t::number_unsigned:
      num.type = Number::Type::U64;
      num.u = v_->get<std::uint64_t>();
      break;
    case Value::value_t::number_integer: {
      const auto i = v_->get<std::int64_t>();
      // A tree built elsewhere may hold a non-negative signed integer.
      if (i >= 0) {
        num.type = Number::Type::U64;
        num.u = static_cast<std::uint64_t>(i);
      } else {
        num.type = Number::Type::I64;
        num.i = i;
      }
      break;
    }
    // Only number_float is meant to reach this case; get<double> is the library's conversion.
    default:
      num.type = Number::Type::F64;
      num.f = v_->get<double>();
      break;
  }
  return num;
}

std::string describe_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return describe_bool(v.get<bool>());
    case Value::value_t::number_unsigned:
      return describe_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return describe_signed(v.get<std::int64_t>());
    case Value::value_t::number_float:
      return describe_float(v.get<double>());
    case Value::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
    case Value::value_t::binary:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "null";
  }
}

void ValueCursor::fail_invalid_type(std::string_view expected) const {
  fail_here("invalid type: " + describe_value(*v_) + ", expected " + std::string(expected));
}

// Zero line and column mark the error as having no text position.
void ValueCursor::fail_here(std::string reason) const { throw ReadFailure(Error{std::move(reason), 0, 0}); }

ValueCursor::MapIter ValueCursor::begin_map() const {
  const auto& obj = v_->get_ref<const Value::object_t&>();
  MapIter it;
  it.it = obj.begin();
  it.end = obj.end();
  return it;
}

// started is false on the first call, so the first key is the object's first entry. Each later
// call advances before it checks for the end. The sub-cursor is rebound on every key, so a
// reference from an earlier value_of now sees the new member.
bool ValueCursor::next_key(MapIter& it, std::string_view& key) const {
  if (it.started) ++it.it;
  it.started = true;
  if (it.it == it.end) return false;
  key = it.it->first;
  it.sub = ValueCursor(it.it->second);
  return true;
}

ValueCursor::SeqIter ValueCursor::begin_seq() const {
  SeqIter it;
  it.items = &v_->get_ref<const Value::array_t&>();
  return it;
}

// next is the index of the element to hand out. It moves past that element only when one is
// returned, so a false result leaves the iterator at the end.
bool ValueCursor::next_element(SeqIter& it) const {
  if (it.next >= it.items->size()) return false;
  it.sub = ValueCursor((*it.items)[it.next++]);
  return true;
}

// The message gives the array's total size, not the count read: an array of 3 with 2 read gives
// "invalid length 3, expected fewer elements in array".
void ValueCursor::end_seq_exact(SeqIter& it) const {
  if (it.next < it.items->size()) {
    fail_here("invalid length " + std::to_string(it.items->size()) + ", expected fewer elements in array");
  }
}

}  // namespace tavik::json
