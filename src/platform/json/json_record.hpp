/*
 * Reads records through a cursor type C that offers kind, take_ methods, map and sequence
 * iteration and fail_ methods, so the same read_into overloads serve both the text and the value
 * cursor. Each reader checks the next kind first and fails with an error that names what it
 * expected. A record accepts either an object keyed by field name or an array in field order.
 * Writers mirror the readers through a Writer. The entry points catch the ReadFailure that a
 * failed read throws and return it as an Error result.
 */
#pragma once

// Reading and writing the program's records as JSON.
//
// A record type T is described once by specialising Record<T> with its name
// and its fields in declaration order; the same description drives reading
// from text, reading from a JSON value and writing. Enumerations specialise
// EnumTexts<E> with their name and their texts in declaration order. The names
// are the ones the interface's generated types carry.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/json_cursor.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/json_number_text.hpp"
#include "platform/json/json_text_cursor.hpp"
#include "platform/json/json_value.hpp"
#include "platform/json/json_value_cursor.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/result.hpp"

namespace tavik::json {

enum class Presence {
  Required,   // a missing key fails the read
  Optional,   // a missing key leaves the field absent
  Defaulted,  // a missing key leaves the field at its default; an array may end before it
};

// One entry of a Record's fields tuple: the key that is read and written, a pointer to the member
// it fills, and how the field's absence is treated.
template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, Presence presence = Presence::Required) {
  return Field<T, M>{key, member, presence};
}

template <class T>
struct Record;  // specialised per record: name, fields

template <class E>
struct EnumTexts;  // specialised per enumeration: name, texts

// A type counts as a record once Record<T> supplies both a name and fields.
template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

template <class E>
concept IsEnum = std::is_enum_v<E> && requires {
  EnumTexts<E>::texts;
};

// ---------------------------------------------------------------------------
// Reading

template <class C>
void read_into(C& c, std::string& out);
// These are declared ahead so that the optional, vector and record readers defined below can reach
// every overload, which lets nested types such as a vector of optional records resolve.
template <class C>
void read_into(C& c, bool& out);
template <class C, std::integral I>
requires(!std::same_as<I, bool>) void read_into(C& c, I& out);
template <class C>
void read_into(C& c, double& out);
template <class C>
void read_into(C& c, Value& out);
template <class C, class T>
void read_into(C& c, std::optional<T>& out);
template <class C, class T>
void read_into(C& c, std::vector<T>& out);
template <class C, IsRecord T>
void read_into(C& c, T& out);
template <class C, IsEnum E>
void read_into(C& c, E& out);

// Names an integer type by its signedness and byte size, for use in messages: int32_t gives i32.
template <class I>
constexpr std::string_view integer_width_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1)
      return "i8";
    else if constexpr (sizeof(I) == 2)
      return "i16";
    else if constexpr (sizeof(I) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(I) == 1)
      return "u8";
    else if constexpr (sizeof(I) == 2)
      return "u16";
    else if constexpr (sizeof(I) == 4)
      return "u32";
    else
      return "u64";
  }
}

template <class C>
void read_into(C& c, std::string& out) {
  // A value of another kind is reported through fail_invalid_type, with "a string" as the
  // expectation.
  if (c.kind() != Kind::String) c.fail_invalid_type("a string");
  out = c.take_string();
}

template <class C>
void read_into(C& c, bool& out) {
  if (c.kind() != Kind::Bool) c.fail_invalid_type("a boolean");
  out = c.take_bool();
}

template <class C, std::integral I>
requires(!std::same_as<I, bool>) void read_into(C& c, I& out) {
  constexpr std::string_view width = integer_width_name<I>();
  if (c.kind() != Kind::Number) c.fail_invalid_type(width);
  const Number n = c.take_number();
  const auto invalid_value = [&](const std::string& found) {
    c.fail_here("invalid value: " + found + ", expected " + std::string(width));
  };
  // A U64 holds a non-negative integer, so only the maximum is checked: 300 read into uint8_t
  // fails with "invalid value: integer `300`, expected u8".
  switch (n.type) {
    case Number::Type::U64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) invalid_value(describe_unsigned(n.u));
      out = static_cast<I>(n.u);
      return;
    case Number::Type::I64:
      // An unsigned field refuses every I64. The text reader reads -0 as U64, so -0 still fits
      // here.
      if constexpr (std::is_unsigned_v<I>) {
        invalid_value(describe_signed(n.i));
      } else {
        // Only the lower bound is checked here: -129 read into int8_t fails. From text an I64 is
        // always negative.
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) invalid_value(describe_signed(n.i));
        out = static_cast<I>(n.i);
      }
      return;
    // A fraction, an exponent or a value beyond 64 bits makes an F64, and no integer field accepts
    // it, not even 20.0.
    case Number::Type::F64:
      c.fail_here("invalid type: " + describe_float(n.f) + ", expected " + std::string(width));
  }
}

template <class C>
void read_into(C& c, double& out) {
  if (c.kind() != Kind::Number) c.fail_invalid_type("f64");
  const Number n = c.take_number();
  // Every one of the three number forms is converted to double; integers above 2^53 may be
  // rounded.
  out = n.type == Number::Type::U64   ? static_cast<double>(n.u)
        : n.type == Number::Type::I64 ? static_cast<double>(n.i)
                                      : n.f;
}

template <class C>
void read_into(C& c, Value& out) {
  // A Value field takes whatever JSON stands in this place, of any kind.
  out = c.take_value();
}

template <class C, class T>
void read_into(C& c, std::optional<T>& out) {
  // null empties the optional; any other value is read as T, so a present optional never comes
  // from a null.
  if (c.kind() == Kind::Null) {
    c.take_null();
    out.reset();
    return;
  }
  // T is default-constructed and then read into, so T must be default-constructible.
  T v{};
  read_into(c, v);
  out = std::move(v);
}

template <class C, class T>
void read_into(C& c, std::vector<T>& out) {
  if (c.kind() != Kind::Array) c.fail_invalid_type("a sequence");
  // Existing elements are dropped first, so the vector ends up with exactly the array's elements.
  out.clear();
  auto it = c.begin_seq();
  while (c.next_element(it)) {
    T v{};
    read_into(c.element(it), v);
    out.push_back(std::move(v));
  }
  c.end_seq(it);
}

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  // Counts the entries of Record<T>::fields, which must be a tuple-like value.
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_keys(std::index_sequence<I...>) {
  return {std::get<I>(Record<T>::fields).key...};
}

template <class T, std::size_t... I>
constexpr std::array<Presence, sizeof...(I)> field_presence(std::index_sequence<I...>) {
  return {std::get<I>(Record<T>::fields).presence...};
}

// The keys and presences are gathered into arrays at compile time, so the read loop can index them
// by field position.
template <class T>
inline constexpr auto kKeys = field_keys<T>(std::make_index_sequence<field_count<T>()>());
template <class T>
inline constexpr auto kPresence = field_presence<T>(std::make_index_sequence<field_count<T>()>());

// Reads the field whose position equals index. The fold tests each position in turn and || stops
// at the match; an index with no match reads nothing.
template <class C, class T, std::size_t... I>
void read_field_at(C& c, std::size_t index, T& out, std::index_sequence<I...>) {
  (void)((index == I ? (read_into(c, out.*(std::get<I>(Record<T>::fields).member)), true) : false) || ...);
}

// Example: a record named Point with 2 fields gives "struct Point with 2 elements".
template <class T>
std::string array_expectation() {
  constexpr std::size_t n = field_count<T>();
  return "struct " + std::string(Record<T>::name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace detail

// The position in declaration order of the field a key names, matched byte
// for byte; none for any other key.
template <IsRecord T>
constexpr std::optional<std::size_t> find_field(std::string_view key) {
  // A linear scan with exact byte comparison, so a key that differs only in letter case matches no
  // field.
  constexpr auto& keys = detail::kKeys<T>;
  for (std::size_t index = 0; index < keys.size(); ++index) {
    if (keys[index] == key) return index;
  }
  return std::nullopt;
}

// Appends "struct <name>", the record's name as the readers' messages give it.
template <IsRecord T>
void append_record_expectation(std::string& message) {
  message += "struct ";
  message += Record<T>::name;
}

template <class C, IsRecord T>
void read_into(C& c, T& out) {
  constexpr std::size_t n = detail::field_count<T>();
  // Each field takes one bit of the 64-bit seen mask, which is where the 64-field limit comes
  // from.
  static_assert(n <= 64, "records are limited to 64 fields");
  constexpr auto& keys = detail::kKeys<T>;
  constexpr auto& presence = detail::kPresence<T>;
  constexpr auto seq = std::make_index_sequence<n>();
  switch (c.kind()) {
    case Kind::Object: {
      auto it = c.begin_map();
      std::uint64_t seen = 0;
      std::string_view key;
      while (c.next_key(it, key)) {
        const std::optional<std::size_t> found = find_field<T>(key);
        // Unknown keys have their values read past and dropped, so extra keys in the input are
        // accepted.
        if (!found) {
          c.value_of(it).skip_value();
          continue;
        }
        const std::size_t index = *found;
        // A key repeated within one object fails here, whereas parse_text keeps the last
        // occurrence.
        if (seen & (std::uint64_t{1} << index)) {
          c.fail_after_whitespace("duplicate field `" + std::string(keys[index]) + "`");
        }
        seen |= std::uint64_t{1} << index;
        // value_of consumes the colon before the field reads its value.
        detail::read_field_at(c.value_of(it), index, out, seq);
      }
      c.end_map(it);
      // Required fields are checked only after the closing brace. Optional and Defaulted fields
      // that were not seen keep whatever out held, which at the entry points is the
      // default-constructed value.
      for (std::size_t i = 0; i < n; ++i) {
        if (!(seen & (std::uint64_t{1} << i)) && presence[i] == Presence::Required) {
          c.fail_here("missing field `" + std::string(keys[i]) + "`");
        }
      }
      return;
    }
    // In array form the elements fill the fields in declaration order.
    case Kind::Array: {
      auto it = c.begin_seq();
      for (std::size_t i = 0; i < n; ++i) {
        // A short array is accepted only if every field left over is Defaulted. For three fields
        // with only the last Defaulted, a two-element array passes, while a one-element array
        // fails with "invalid length 1".
        if (!c.next_element(it)) {
          for (std::size_t j = i; j < n; ++j) {
            if (presence[j] != Presence::Defaulted) {
              // The sequence is closed before failing, so the reported position is after the
              // closing bracket.
              c.end_seq(it);
              c.fail_here("invalid length " + std::to_string(j) + ", expected " + detail::array_expectation<T>());
            }
          }
          c.end_seq(it);
          return;
        }
        detail::read_field_at(c.element(it), i, out, seq);
      }
      // Any element beyond the record's fields fails here.
      c.end_seq_exact(it);
      return;
    }
    default:
      c.fail_invalid_type("struct " + std::string(Record<T>::name));
  }
}

// The list of an enumeration's texts as an error message names them.
template <IsEnum E>
std::string expected_variants() {
  constexpr auto& texts = EnumTexts<E>::texts;
  const auto quoted = [](std::string& out, std::string_view text) {
    out.push_back('`');
    out.append(text);
    out.push_back('`');
  };
  std::string out;
  // Two texts read as `a` or `b`; any other count reads as one of `a`, `b`, `c`.
  if (texts.size() == 2) {
    quoted(out, texts[0]);
    out.append(" or ");
    quoted(out, texts[1]);
    return out;
  }
  out.append("one of ");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out.append(", ");
    quoted(out, texts[i]);
  }
  return out;
}

// Judges an enumeration from a whole value, so that text and tree readers
// accept exactly the same forms and fail with the same messages.
template <IsEnum E>
std::optional<std::string> enum_from_value(const Value& v, E& out) {
  const Value* attached = nullptr;
  const std::string* candidate = nullptr;
  if (v.is_string()) {
    candidate = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    const auto& obj = v.get_ref<const Value::object_t&>();
    if (obj.size() != 1) return std::string("invalid value: map, expected map with a single key");
    candidate = &obj.begin()->first;
    attached = &obj.begin()->second;
  } else {
    return "invalid type: " + describe_value(v) + ", expected string or map";
  }
  constexpr auto& texts = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == *candidate) {
      // A variant carries no data, so the single key's value must be null; a number there fails
      // with "expected unit".
      if (attached && !attached->is_null()) {
        return "invalid type: " + describe_value(*attached) + ", expected unit";
      }
      // The enumerator is the text's position in texts, which is why the texts must follow
      // declaration order.
      out = static_cast<E>(i);
      return std::nullopt;
    }
  }
  return "unknown variant `" + *candidate + "`, expected " + expected_variants<E>();
}

template <class C, IsEnum E>
void read_into(C& c, E& out) {
  std::optional<std::string> failure;
  // The value cursor judges its current value in place, while the text cursor first builds the
  // value, consuming it.
  if constexpr (std::is_same_v<C, ValueCursor>) {
    failure = enum_from_value(c.current(), out);
  } else {
    failure = enum_from_value(c.take_value(), out);
  }
  if (failure) c.fail_here(std::move(*failure));
}

// ---------------------------------------------------------------------------
// Writing

inline void write_value(Writer& w, const std::string& v) { w.string(v); }
inline void write_value(Writer& w, std::string_view v) { w.string(v); }
inline void write_value(Writer& w, bool v) { w.boolean(v); }
inline void write_value(Writer& w, double v) { w.f64(v); }
inline void write_value(Writer& w, const Value& v) { w.value(v); }
// Signed integers are written through i64 and unsigned ones through u64.
template <std::integral I>
requires(!std::same_as<I, bool>) void write_value(Writer& w, I v) {
  if constexpr (std::is_signed_v<I>) {
    w.i64(v);
  } else {
    w.u64(v);
  }
}
template <class T>
void write_value(Writer& w, const std::optional<T>& v);
template <class T>
void write_value(Writer& w, const std::vector<T>& v);
template <IsRecord T>
void write_value(Writer& w, const T& v);
template <IsEnum E>
void write_value(Writer& w, E v);

template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_value(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) write_value(w, e);
  w.end_array();
}

template <IsRecord T>
void write_value(Writer& w, const T& v) {
  w.begin_object();
  // Fields are written in declaration order, each key before its value. An absent optional is
  // written as null rather than left out.
  std::apply([&](const auto&... f) { ((w.key(f.key), write_value(w, v.*(f.member))), ...); }, Record<T>::fields);
  w.end_object();
}

template <IsEnum E>
std::string_view enum_text(E v) {
  // The text at the enumerator's position, the inverse of what read_into does.
  return EnumTexts<E>::texts[static_cast<std::size_t>(v)];
}

template <IsEnum E>
void write_value(Writer& w, E v) {
  w.string(enum_text(v));
}

// ---------------------------------------------------------------------------
// Entry points

template <class T>
Result<T, Error> read_from_text(std::string_view text) {
  // T is default-constructed, so fields that are never read keep their defaults; finish rejects
  // anything but whitespace after the value.
  try {
    TextCursor c(text);
    T out{};
    read_into(c, out);
    c.finish();
    return out;
  } catch (ReadFailure& f) {
    return make_err(std::move(f.error));
  }
}

template <class T>
Result<T, Error> read_from_value(const Value& v) {
  // There is no finish step here, because a value has nothing after it.
  try {
    ValueCursor c(v);
    T out{};
    read_into(c, out);
    return out;
  } catch (ReadFailure& f) {
    return make_err(std::move(f.error));
  }
}

// JSON text to a value; a repeated key keeps its last occurrence.
Result<Value, Error> parse_text(std::string_view text);

template <class T>
std::string to_text(const T& v) {
  Writer w;
  write_value(w, v);
  return w.take();
}

template <class T>
std::string to_pretty_text_of(const T& v) {
  Writer w(true);
  write_value(w, v);
  return w.take();
}

}  // namespace tavik::json
