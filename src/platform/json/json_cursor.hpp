#pragma once

#include <cstdint>

namespace tavik::json {

// The kind of the next value, as a record reader sees it before reading it.
enum class Kind { Null, Bool, Number, String, Array, Object };

// A number as the reader found it: a non-negative integer, a negative integer,
// or (with a fraction, an exponent, or beyond the 64-bit range) a float.
struct Number {
  enum class Type { U64, I64, F64 };
  Type type = Type::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// Arrays and objects nest at most this deep; one level more is refused.
inline constexpr int kMaxDepth = 128;

}  // namespace tavik::json
