/*
 * Formats numbers in the program's JSON notation and builds the phrases that error messages use to
 * name a value of the wrong kind. append_float takes the shortest round-trip digits that to_chars
 * gives in scientific form and lays them out again, either as plain decimals or with an exponent.
 * The describe functions wrap a formatted value in its kind's label and quotes.
 */
#include "platform/json/json_number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform/text/debug_text.hpp"

namespace tavik::json {

void append_float(std::string& out, double value) {
  // Zero of either sign is written directly, so -0.0 keeps its sign.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // to_chars gives the shortest round-trip digits; only the layout is ours.
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Example: 1234.5 comes back as "1.2345e+03", which gives the digits 12345 and the exponent 3.
  const std::size_t e_pos = text.find('e');
  std::string_view mantissa = text.substr(0, e_pos);
  int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  char digits[32];
  std::size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  if (negative) out.push_back('-');
  // Exponents from -5 to 15 use plain notation, which is the [1e-5, 1e16) range. For 1.2345e+03
  // that is the first 4 digits, a point, then 5, giving 1234.5.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      // int_len digits go before the point, padded with zeros when the shortest form has fewer:
      // 5e+01 gives the digits "5" and int_len 2, so the output is 50.0.
      const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      for (std::size_t i = 0; i < int_len; ++i) out.push_back(i < n ? digits[i] : '0');
      out.push_back('.');
      if (n > int_len) {
        out.append(digits + int_len, n - int_len);
      } else {
        out.push_back('0');
      }
    } else {
      // A negative exponent puts -exponent-1 zeros after "0.": 1.5e-3 becomes 0.0015.
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  // Outside that range the layout is the first digit, a point and the other digits only if there
  // are any, then a signed exponent without padding. So to_chars's 1.5e-07 is written 1.5e-7.
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  append_u64(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

std::string describe_unsigned(std::uint64_t value) {
  std::string out = "integer `";
  append_u64(out, value);
  out.push_back('`');
  return out;
}

std::string describe_signed(std::int64_t value) {
  std::string out = "integer `";
  append_i64(out, value);
  out.push_back('`');
  return out;
}

std::string describe_float(double value) {
  std::string out = "floating point `";
  if (std::isfinite(value)) {
    append_float(out, value);
  } else {
    // Non-finite values are named here, because append_float is only given finite ones.
    out += std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  }
  out.push_back('`');
  return out;
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  platform::append_debug_escaped(out, text);
  out.push_back('"');
  return out;
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

}  // namespace tavik::json
