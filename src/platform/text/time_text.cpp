/*
 * Writes and reads the stored UTC time text. Formatting splits a time point into floor seconds and
 * a non-negative nanosecond part, turns the seconds into a civil date and a time of day, and
 * appends the shortest exact fraction. Parsing checks, in this order, the fixed layout, the
 * fraction width, the literal +00:00 offset and each field's range. Only then does it build the
 * nanosecond count, with overflow checks. Every parse failure goes through time_text_fail, so all
 * messages share one prefix.
 */
#include "platform/text/time_text.hpp"

#include <cstddef>
#include <cstdint>

namespace tavik::platform {
namespace {

using std::chrono::nanoseconds;
using std::chrono::sys_time;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Writes exactly `width` digits, zero-padded on the left, for a non-negative value; 7 with width 2
// gives "07".
void append_digits(std::string& out, std::int64_t value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// Division rounding towards negative infinity; times before 1970 have
// negative counts, and truncation would put them in the following second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Example: -1 / 86400 truncates to 0, but the floor is -1, so one second before the epoch falls
  // on the day before it.
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

using ParseResult = Result<sys_time<nanoseconds>, std::string>;

ParseResult time_text_fail(std::string why) { return make_err("invalid UTC time: " + std::move(why)); }

bool is_time_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the fixed-width field at [pos, pos + width); -1 if not all digits.
int read_field(std::string_view text, std::size_t pos, std::size_t width) {
  // There is no bounds check here; parse_utc_time reads fields only after confirming that the text
  // has at least 19 characters.
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (!is_time_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::string two_digits(int value) {
  std::string out;
  append_digits(out, value, 2);
  return out;
}

}  // namespace

namespace {

// A time split into whole seconds since the epoch and the nanoseconds within
// that second (always 0 or more, also before 1970).
struct SplitTime {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
};

SplitTime split_time(std::chrono::system_clock::time_point time) {
  // Splitting the count by hand instead of with chrono arithmetic keeps the
  // extreme ends of the nanosecond range from overflowing.
  const std::int64_t count = std::chrono::time_point_cast<nanoseconds>(time).time_since_epoch().count();
  SplitTime split{count / kNanosPerSecond, count % kNanosPerSecond};
  // Example: -1 ns gives seconds 0 and nanos -1, which this correction turns into seconds -1 and
  // nanos 999,999,999.
  if (split.nanos < 0) {
    split.nanos += kNanosPerSecond;
    --split.seconds;
  }
  return split;
}

// "YYYY-MM-DDTHH:MM:SS" of the second.
void append_date_time(std::string& out, std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  // Always within 0..86399, because `days` is the floor quotient.
  const std::int64_t second_of_day = seconds - days * kSecondsPerDay;

  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};

  append_digits(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_digits(out, second_of_day / 3600, 2);
  out += ':';
  append_digits(out, second_of_day / 60 % 60, 2);
  out += ':';
  append_digits(out, second_of_day % 60, 2);
}

}  // namespace

std::string format_utc_time(std::chrono::system_clock::time_point time) {
  const SplitTime split = split_time(time);
  const std::int64_t nanos = split.nanos;
  std::string out;
  // 19 characters of date and time, a dot, up to nine fraction digits and six characters of
  // offset.
  out.reserve(35);
  append_date_time(out, split.seconds);
  if (nanos != 0) {
    out += '.';
    // Example: 250,000,000 ns prints "250". 1,500,000 ns fails the millisecond test but passes the
    // microsecond one, so it prints "001500".
    if (nanos % 1'000'000 == 0) {
      append_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_digits(out, nanos / 1'000, 6);
    } else {
      append_digits(out, nanos, 9);
    }
  }
  out += "+00:00";
  return out;
}

std::string format_utc_time_millis_z(std::chrono::system_clock::time_point time) {
  const SplitTime split = split_time(time);
  std::string out;
  out.reserve(24);
  append_date_time(out, split.seconds);
  out += '.';
  // Integer division truncates, so 999,999,999 ns shows as 999 rather than rounding into the next
  // second.
  append_digits(out, split.nanos / 1'000'000, 3);
  out += 'Z';
  return out;
}

std::string now_utc_text() { return format_utc_time(std::chrono::system_clock::now()); }

Result<sys_time<nanoseconds>, std::string> parse_utc_time(std::string_view text) {
  constexpr std::string_view kForm = "YYYY-MM-DDTHH:MM:SS[.fraction]+00:00";
  constexpr std::size_t kFractionStart = 19;

  // After this check every separator and field position below 19 exists; only the fraction and the
  // offset need further bounds checks.
  if (text.size() < kFractionStart) {
    return time_text_fail("text is too short for the form " + std::string(kForm));
  }
  struct Separator {
    std::size_t pos;
    char expected;
    const char* where;
  };
  constexpr Separator kSeparators[] = {
      {4, '-', "between year and month"},   {7, '-', "between month and day"},      {10, 'T', "between date and time"},
      {13, ':', "between hour and minute"}, {16, ':', "between minute and second"},
  };
  for (const Separator& s : kSeparators) {
    if (text[s.pos] != s.expected) {
      return time_text_fail(std::string("expected '") + s.expected + "' " + s.where + " at offset " +
                            std::to_string(s.pos) + "; the form is " + std::string(kForm));
    }
  }

  const int year = read_field(text, 0, 4);
  const int month = read_field(text, 5, 2);
  const int day = read_field(text, 8, 2);
  const int hour = read_field(text, 11, 2);
  const int minute = read_field(text, 14, 2);
  const int second = read_field(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
    return time_text_fail("date and time fields must be ASCII digits; the form is " + std::string(kForm));
  }

  std::size_t pos = kFractionStart;
  std::int64_t nanos = 0;
  // A text of exactly 19 characters has nothing after the seconds, so the size is checked before
  // looking for the dot.
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t digits_start = pos;
    while (pos < text.size() && is_time_digit(text[pos])) {
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
      // The loop stops after ten digits. That is enough to know the count is wrong while the value
      // still fits; `digits` then reads 10 and is reported as more than 9.
      if (pos - digits_start > 9) break;  // keeps `nanos` from overflowing
    }
    const std::size_t digits = pos - digits_start;
    if (digits != 3 && digits != 6 && digits != 9) {
      return time_text_fail("the fraction of a second must have 3, 6 or 9 digits, not " +
                            (digits > 9 ? std::string("more than 9") : std::to_string(digits)));
    }
    // Scales the digits read to nanoseconds: three digits such as "500" become 500,000,000.
    for (std::size_t d = digits; d < 9; ++d) nanos *= 10;
  }

  const std::string_view offset = text.substr(pos);
  // The offset is checked before any field range, so a text with both a bad offset and a bad month
  // reports the offset.
  if (offset != "+00:00") {
    if (offset.empty()) return time_text_fail("the offset +00:00 is missing");
    if (offset == "Z" || offset == "z") {
      return time_text_fail("the suffix 'Z' is not accepted; the offset must be +00:00");
    }
    if (offset.size() > 6 && offset.substr(0, 6) == "+00:00") {
      return time_text_fail("unexpected text after the offset +00:00");
    }
    return time_text_fail("the offset must be exactly +00:00");
  }

  // Checked on its own so that the message names the month; year_month_day::ok would also fail but
  // would blame the day.
  if (month < 1 || month > 12) {
    return time_text_fail("month " + two_digits(month) + " is not in 01-12");
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) {
    return time_text_fail("day " + two_digits(day) + " does not exist in month " + two_digits(month) + " of year " +
                          std::to_string(year));
  }
  if (hour > 23) return time_text_fail("hour " + two_digits(hour) + " is not in 00-23");
  if (minute > 59) {
    return time_text_fail("minute " + two_digits(minute) + " is not in 00-59");
  }
  if (second > 59) {
    return time_text_fail("second " + two_digits(second) + " is not in 00-59");
  }

  // Years 0000-9999 are valid text, but a 64-bit nanosecond count only reaches
  // from 1677 to 2262, so the rest has to be refused rather than wrapped.
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  std::int64_t sub = nanos;
  // Example: half a second after the second that precedes the epoch has seconds -1 and sub
  // 500,000,000. It becomes seconds 0 and sub -500,000,000, which is the same instant.
  if (seconds < 0 && sub > 0) {
    // Borrowing one second lets the earliest representable instants, whose
    // whole-second part alone would overflow, be computed.
    ++seconds;
    sub -= kNanosPerSecond;
  }
  std::int64_t count = 0;
  // These builtins report whether the exact result fits instead of wrapping, so years outside the
  // nanosecond range fail here.
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &count) || __builtin_add_overflow(count, sub, &count)) {
    return time_text_fail(
        "the time is outside the range that can be represented "
        "(1677-09-21T00:12:43.145224192+00:00 to "
        "2262-04-11T23:47:16.854775807+00:00)");
  }
  return sys_time<nanoseconds>{nanoseconds{count}};
}

}  // namespace tavik::platform
