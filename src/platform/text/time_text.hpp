#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavik::platform {

// Stored UTC times are RFC 3339 texts of the form
//   YYYY-MM-DDTHH:MM:SS[.fraction]+00:00
// The fraction is written with as few of 3, 6 or 9 digits as represent the
// value exactly, and left out for whole seconds, so equal instants always
// produce equal texts and texts sort in time order.

// Formats `time` exactly, down to the nanosecond.
std::string format_utc_time(std::chrono::system_clock::time_point time);

// "YYYY-MM-DDTHH:MM:SS.mmmZ": always exactly three digits of milliseconds
// (truncated) and the letter Z. The network monitor shows its check times in
// this form, which is not the stored one.
std::string format_utc_time_millis_z(std::chrono::system_clock::time_point time);

// The current time in the stored form.
std::string now_utc_text();

// Reads a text in the stored form. Anything else (a 'Z' suffix, another
// offset, a lower-case 't', a fraction of 1, 2, 4, 5, 7 or 8 digits, surrounding
// text, an impossible date or time of day, a time the nanosecond clock cannot
// represent) fails with an English description of the problem.
Result<std::chrono::sys_time<std::chrono::nanoseconds>, std::string> parse_utc_time(std::string_view text);

}  // namespace tavik::platform
