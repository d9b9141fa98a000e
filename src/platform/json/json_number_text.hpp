#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::json {

// Appends a finite double in the program's JSON form: the shortest decimal that
// reads back to the same value, plain notation with at least one fractional
// digit for magnitudes in [1e-5, 1e16) (50.0, 0.00001, -0.0), otherwise
// d[.ddd]e±X (1e+16, 1.5e-7). Callers write NaN and infinities as null.
void append_float(std::string& out, double value);

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

// How an error message describes a value that was found where another kind was
// expected: integer `5`, floating point `20.0`, string "abc", boolean `true`.
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);
std::string describe_bool(bool value);

}  // namespace tavik::json
