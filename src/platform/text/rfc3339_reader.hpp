#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tavik::platform {

// Reads any RFC 3339 date-time, not only the form this program stores: "T",
// "t" or a blank between date and time, a fraction of any length (digits
// past the nanosecond are dropped), and "Z", "z" or any "+HH:MM" / "-HH:MM"
// offset. Times reach the back end from the interface too, and a job the
// page sent back with a "Z" time must still count its limits correctly.
// None for anything else (an impossible date or time of day, a leap second
// included, since the clock cannot represent it).
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace tavik::platform
