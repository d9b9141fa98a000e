/*
 * Parses an RFC 3339 date-time into nanoseconds since the epoch in one forward pass. Fixed
 * positions hold the date and time digits, then come an optional fraction and a Z or numeric
 * offset, and the text must end right after it. Every field is range-checked before any
 * arithmetic, and the offset is subtracted so that the result is in UTC.
 */
#include "platform/text/rfc3339_reader.hpp"

#include <cstddef>
#include <cstdint>

namespace tavik::platform {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number in text[pos, pos + width), or -1 when any of it is not a digit.
int fixed_digits(std::string_view text, std::size_t pos, std::size_t width) {
  // Checked before reading, so a truncated offset such as "+01" fails instead of reading past the
  // end.
  if (pos + width > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS is 19 characters; an offset follows at least.
  if (text.size() < 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  const int y = fixed_digits(text, 0, 4);
  const int mo = fixed_digits(text, 5, 2);
  const int d = fixed_digits(text, 8, 2);
  const int h = fixed_digits(text, 11, 2);
  const int mi = fixed_digits(text, 14, 2);
  const int s = fixed_digits(text, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The first fraction digit counts tenths of a second, worth 100,000,000 ns. After nine digits
    // `scale` reaches 0, so any further digits add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && is_digit(text[pos])) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // Index 19 exists because of the length check, but a fraction may use up the rest of the text
  // and leave no offset.
  if (pos >= text.size()) return std::nullopt;

  std::int64_t offset_minutes = 0;
  const char sign = text[pos];
  if (sign == 'Z' || sign == 'z') {
    ++pos;
  } else if (sign == '+' || sign == '-') {
    const int oh = fixed_digits(text, pos + 1, 2);
    const int om = fixed_digits(text, pos + 4, 2);
    if (oh < 0 || om < 0 || text[pos + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const sys_days days{date};
  // An offset ahead of UTC is positive, so subtracting it turns a time of T00:30:00+01:00 into
  // 23:30 of the previous day.
  return sys_time<nanoseconds>{days} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos} -
         minutes{offset_minutes};
}

}  // namespace tavik::platform
