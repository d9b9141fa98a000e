/*
 * Checks that parse_rfc3339 accepts the forms RFC 3339 allows: upper or lower case T and Z, a
 * space instead of T, fractions of any length and numeric offsets. It must refuse impossible dates
 * and times, missing or malformed offsets, surrounding spaces and short fields. Each accepted text
 * is turned into the stored UTC form to show which instant it means.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text/rfc3339_reader.hpp"
#include "platform/text/time_text.hpp"

using namespace tavik;

namespace {

TEST(Rfc3339Reader, ReadsEveryFormOfTheStandard) {
  struct Case {
    std::string text;
    std::optional<std::string> stored;  // the same instant in the stored form; none: refused
  };
  const std::vector<Case> cases = {
      {"2025-03-01T08:15:30+00:00", "2025-03-01T08:15:30+00:00"},
      {"2025-03-01T08:15:30Z", "2025-03-01T08:15:30+00:00"},
      {"2025-03-01t08:15:30z", "2025-03-01T08:15:30+00:00"},
      {"2025-03-01 08:15:30Z", "2025-03-01T08:15:30+00:00"},
      {"2025-03-01T08:15:30.1Z", "2025-03-01T08:15:30.100+00:00"},
      {"2025-03-01T08:15:30.123456789123Z", "2025-03-01T08:15:30.123456789+00:00"},
      {"2025-03-01T10:15:30+02:00", "2025-03-01T08:15:30+00:00"},
      {"2025-03-01T00:15:30-08:30", "2025-03-01T08:45:30+00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T08:15:60Z", std::nullopt},
      {"2025-03-01T08:15:30", std::nullopt},
      {"2025-03-01T08:15:30.Z", std::nullopt},
      {"2025-03-01T08:15:30+0200", std::nullopt},
      {"2025-03-01T08:15:30Z ", std::nullopt},
      {" 2025-03-01T08:15:30Z", std::nullopt},
      {"2025-3-01T08:15:30Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = platform::parse_rfc3339(c.text);
    ASSERT_EQ(parsed.has_value(), c.stored.has_value());
    if (parsed) {
      // The cast brings the parsed time to the system clock's duration before formatting. The
      // twelve-digit fraction case shows that digits past the ninth are dropped, not rounded.
      EXPECT_EQ(platform::format_utc_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(*parsed)),
                *c.stored);
    }
  }
}

}  // namespace
