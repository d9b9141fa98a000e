/*
 * Tests the text helpers: Unicode white-space trimming and blank checks, lossy UTF-8 decoding and
 * cutting, the stored UTC time text, version 4 UUIDs and standard base64. Parsers and trimmers are
 * fed through ExactBuffer, which holds the input in a heap block of exactly its size. A read past
 * the end then shows up under AddressSanitizer instead of landing on a string's terminator.
 * kTimeCases serves both the formatting and the parsing tests, and kBase64Cases both the encoding
 * and the decoding tests, so each pair checks a round trip over the same values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/base64.hpp"
#include "platform/text/time_text.hpp"
#include "platform/text/unicode_trim.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/uuid.hpp"

namespace tavik::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using std::chrono::sys_days;
using std::chrono::sys_time;
using std::chrono::system_clock;

// Copies `text` into a heap block of exactly its size so that AddressSanitizer
// reports any read past the end of the view.
class ExactBuffer {
 public:
  // size_ is declared before data_, so it is initialised first and the allocation can use it.
  explicit ExactBuffer(std::string_view text) : size_(text.size()), data_(std::make_unique<char[]>(size_)) {
    std::copy(text.begin(), text.end(), data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

// Trims through an exact buffer and checks that the result points inside it. The result is then
// copied out, so the caller can compare strings after the buffer is gone.
std::string trimmed(std::string_view text) {
  const ExactBuffer buffer(text);
  const std::string_view result = trim_unicode_whitespace(buffer.view());
  // The result must be a sub-view, not a copy.
  EXPECT_GE(result.data(), buffer.view().data());
  EXPECT_LE(result.data() + result.size(), buffer.view().data() + buffer.view().size());
  return std::string(result);
}

// ---------------------------------------------------------------------------
// Unicode trimming

struct NamedText {
  const char* name;
  std::string_view utf8;
};

// Every character with the White_Space property.
constexpr NamedText kWhiteSpace[] = {
    {"U+0009", "\t"},     {"U+000A", "\n"},     {"U+000B", "\v"},     {"U+000C", "\f"},     {"U+000D", "\r"},
    {"U+0020", " "},      {"U+0085", "\u0085"}, {"U+00A0", "\u00A0"}, {"U+1680", "\u1680"}, {"U+2000", "\u2000"},
    {"U+2001", "\u2001"}, {"U+2002", "\u2002"}, {"U+2003", "\u2003"}, {"U+2004", "\u2004"}, {"U+2005", "\u2005"},
    {"U+2006", "\u2006"}, {"U+2007", "\u2007"}, {"U+2008", "\u2008"}, {"U+2009", "\u2009"}, {"U+200A", "\u200A"},
    {"U+2028", "\u2028"}, {"U+2029", "\u2029"}, {"U+202F", "\u202F"}, {"U+205F", "\u205F"}, {"U+3000", "\u3000"},
};

// Characters that look blank or were white space in older Unicode versions
// or in other classifications, and must be kept.
constexpr NamedText kNotWhiteSpace[] = {
    {"U+200B zero width space", "\u200B"},
    {"U+FEFF byte order mark", "\uFEFF"},
    {"U+180E Mongolian vowel separator", "\u180E"},
    {"U+2060 word joiner", "\u2060"},
    {"U+200C zero width non-joiner", "\u200C"},
    {"U+0008 backspace", "\b"},
    {"U+001F unit separator", "\x1F"},
    {"U+001C file separator", "\x1C"},
    {"U+0000", std::string_view("\0", 1)},
    {"U+0084", "\u0084"},
    {"U+00A1", "\u00A1"},
    {"U+200D", "\u200D"},
    {"U+2030", "\u2030"},
    {"U+3001", "\u3001"},
};

TEST(UnicodeTrim, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const auto& [name, space] : kWhiteSpace) {
    SCOPED_TRACE(name);
    const std::string s(space);
    // One copy at each end is removed and the letter stays.
    EXPECT_EQ(trimmed(s + "a" + s), "a");
    // Runs of two at each end are removed as a whole, and the two-byte é in the middle is not
    // mistaken for space.
    EXPECT_EQ(trimmed(s + s + "x\u00E9y" + s + s), "x\u00E9y");
    // Inner spaces belong to the text.
    EXPECT_EQ(trimmed(s + "a" + s + "b" + s), "a" + s + "b");
    // A text of only white space trims to empty, and is_blank_unicode agrees with that.
    EXPECT_EQ(trimmed(s), "");
    EXPECT_TRUE(is_blank_unicode(s));
    EXPECT_FALSE(is_blank_unicode(s + "a"));
  }
}

TEST(UnicodeTrim, KeepsCharactersWithoutTheWhiteSpaceProperty) {
  for (const auto& [name, kept] : kNotWhiteSpace) {
    SCOPED_TRACE(name);
    const std::string k(kept);
    EXPECT_EQ(trimmed(k), k);
    // ASCII space and U+3000 around the kept character are still removed, right up to its edge.
    EXPECT_EQ(trimmed(" " + k + "\u3000"), k);
    EXPECT_EQ(trimmed(k + " a " + k), k + " a " + k);
    EXPECT_FALSE(is_blank_unicode(k));
    // Even when surrounded by white space, one kept character makes the text non-blank.
    EXPECT_FALSE(is_blank_unicode("\u2003" + k + "\u2003"));
  }
}

TEST(UnicodeTrim, AllSpaceInputBecomesEmpty) {
  std::string all;
  for (const auto& entry : kWhiteSpace) all += entry.utf8;
  EXPECT_EQ(trimmed(all), "");
  EXPECT_EQ(trimmed(all + "z" + all), "z");
  // Empty input stays empty and counts as blank.
  EXPECT_EQ(trimmed(""), "");
  EXPECT_TRUE(is_blank_unicode(all));
  EXPECT_TRUE(is_blank_unicode(""));
}

TEST(UnicodeTrim, InvalidUtf8IsTextAndNeverReadOutOfBounds) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view expected;
  };
  // A lead or continuation byte that is only part of a white-space character is kept as text,
  // while complete spaces around it are still removed. A whole white-space character next to a
  // stray byte is trimmed, leaving just the stray byte.
  const Case cases[] = {
      {"lone lead byte of U+00A0", "\xC2", "\xC2"},
      {"lead byte of U+00A0 after space", " \xC2", "\xC2"},
      {"truncated U+3000 at end", " \xE3\x80", "\xE3\x80"},
      {"truncated U+2000 at start", "\xE2\x80 ", "\xE2\x80"},
      {"lone continuation bytes", "\x80\xA0 ", "\x80\xA0"},
      {"continuation bytes of U+2000 alone", " \x80\x80", "\x80\x80"},
      {"four continuation bytes", "\x80\x80\x80\x80", "\x80\x80\x80\x80"},
      {"overlong space (C0 A0)", "\xC0\xA0", "\xC0\xA0"},
      {"overlong U+00A0 (E0 82 A0)", "\xE0\x82\xA0", "\xE0\x82\xA0"},
      {"overlong tab (C0 89)", "\xC0\x89x\xC0\x89", "\xC0\x89x\xC0\x89"},
      {"byte 0xFF", "\xFF \xFF", "\xFF \xFF"},
      {"U+3000 behind a stray lead byte", "\xE3\xE3\x80\x80", "\xE3"},
      {"U+2000 then a stray continuation", "\xE2\x80\x80\x80", "\x80"},
      {"stray continuation then U+2000", "\x80\xE2\x80\x80", "\x80"},
      {"surrogate D800", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"valid four-byte character kept", " \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
      {"truncated four-byte character", "\xF0\x9F\x98", "\xF0\x9F\x98"},
      {"NEL lead and continuation split", "\xC2 \x85", "\xC2 \x85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimmed(c.input), c.expected);
    // Every case keeps at least one byte, so none is blank.
    EXPECT_FALSE(is_blank_unicode(c.input));
  }
}

// Each ill-formed sequence becomes one U+FFFD per maximal valid prefix, as
// the common lossy decoders do, so texts read the same as elsewhere.
TEST(Utf8, LossyDecoding) {
  // r holds U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string bytes;
    std::string text;
  };
  // In the overlong, surrogate and out-of-range rows, no byte can continue a valid sequence, so
  // each byte gives its own replacement. A cut-off but otherwise valid prefix gives just one.
  const std::vector<Row> rows = {
      {"plain 猫", "plain 猫"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE7\x8C", r},  // a cut-off sequence is one replacement
      {"\xE7\x8Cx", r + "x"},
      {"\xC0\x80", r + r},                  // overlong: no valid prefix
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", r},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_utf8_lossy(row.bytes), row.text);
  }
}

// ---------------------------------------------------------------------------
// UTC time text

sys_time<nanoseconds> at(sys_days day, nanoseconds since_midnight) { return day + since_midnight; }

// A default-constructed sys_days is the clock's epoch, 1970-01-01.
constexpr sys_days kEpoch{};

struct TimeCase {
  const char* name;
  sys_time<nanoseconds> time;
  std::string_view text;
};

// The fraction uses the fewest of 3, 6 or 9 digits that hold the value exactly, and none for whole
// seconds: 120 µs is .000120 and 1 000 010 ns is .001000010. The last two entries are the ends of
// a signed 64-bit nanosecond count.
const TimeCase kTimeCases[] = {
    {"epoch", kEpoch, "1970-01-01T00:00:00+00:00"},
    {"one millisecond", kEpoch + 1ms, "1970-01-01T00:00:00.001+00:00"},
    {"tenth of a second", kEpoch + 100ms, "1970-01-01T00:00:00.100+00:00"},
    {"one microsecond", kEpoch + 1us, "1970-01-01T00:00:00.000001+00:00"},
    {"milliseconds and microseconds", kEpoch + 1500us, "1970-01-01T00:00:00.001500+00:00"},
    {"120 microseconds", kEpoch + 120us, "1970-01-01T00:00:00.000120+00:00"},
    {"one nanosecond", kEpoch + 1ns, "1970-01-01T00:00:00.000000001+00:00"},
    {"nanoseconds with trailing zero", kEpoch + 1'000'010ns, "1970-01-01T00:00:00.001000010+00:00"},
    {"largest fraction", kEpoch + 999'999'999ns, "1970-01-01T00:00:00.999999999+00:00"},
    {"leap day", at(sys_days{2024y / 2 / 29}, 23h + 59min + 59s + 987ms), "2024-02-29T23:59:59.987+00:00"},
    {"end of century", at(sys_days{1999y / 12 / 31}, 23h + 59min + 59s), "1999-12-31T23:59:59+00:00"},
    {"year 2000 leap day", at(sys_days{2000y / 2 / 29}, 12h + 34min + 56s + 7us), "2000-02-29T12:34:56.000007+00:00"},
    {"one nanosecond before 1970", kEpoch - 1ns, "1969-12-31T23:59:59.999999999+00:00"},
    {"one millisecond before 1970", kEpoch - 1ms, "1969-12-31T23:59:59.999+00:00"},
    {"one second before 1970", kEpoch - 1s, "1969-12-31T23:59:59+00:00"},
    {"a second and a half before 1970", kEpoch - 1500ms, "1969-12-31T23:59:58.500+00:00"},
    {"one day before 1970", kEpoch - 24h, "1969-12-31T00:00:00+00:00"},
    {"1900 is not a leap year", at(sys_days{1900y / 3 / 1}, 1h + 2min + 3s + 4ns),
     "1900-03-01T01:02:03.000000004+00:00"},
    {"earliest representable", sys_time<nanoseconds>::min(), "1677-09-21T00:12:43.145224192+00:00"},
    {"latest representable", sys_time<nanoseconds>::max(), "2262-04-11T23:47:16.854775807+00:00"},
};

// A text is cut before the character that would cross the limit, never
// inside it, and a text within the limit stays as it is.
TEST(Utf8, CutsAtTheLastWholeCharacterWithinTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t max_bytes;
    std::string cut;
  };
  // With a limit of 4, the first three-byte character ends exactly at the limit and is kept. With
  // a limit of 5, the second character would need bytes 5 to 7, so the text is cut back to 4.
  const std::vector<Case> cases = {
      {"within the limit", "abc", 3, "abc"},
      {"ASCII", "abcdef", 4, "abcd"},
      {"two-byte character across the limit", "ab\xC3\xA9", 3, "ab"},
      {"three-byte character across the limit", "a\xE4\xB8\xAD\xE6\x96\x87", 5, "a\xE4\xB8\xAD"},
      {"three-byte character ending at the limit", "a\xE4\xB8\xAD\xE6\x96\x87", 4, "a\xE4\xB8\xAD"},
      {"four-byte character across the limit", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
      {"first character across the limit", "\xF0\x9F\x98\x80", 2, ""},
      {"limit of zero", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    // cut_utf8_to shortens the string in place.
    cut_utf8_to(text, c.max_bytes);
    EXPECT_EQ(text, c.cut);
    // Whatever the limit, only whole characters remain.
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

// Each case's text must come out exactly, fraction length included, so formatting is checked for
// canonical output as well as for the value.
TEST(TimeText, FormatsWithTheShortestExactFraction) {
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_utc_time(c.time), c.text);
  }
}

TEST(TimeText, ParsesWhatItFormats) {
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_utc_time(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value(), c.time);
  }
}

TEST(TimeText, RoundTripsManyValues) {
  std::mt19937_64 random(20240229);
  // Rounding to each unit makes every fraction length appear often.
  const std::int64_t units[] = {1, 1'000, 1'000'000, 1'000'000'000, 86'400'000'000'000};
  for (int i = 0; i < 20'000; ++i) {
    const std::int64_t unit = units[i % std::size(units)];
    const auto raw = static_cast<std::int64_t>(random());
    // raw / unit * unit rounds toward zero to a multiple of the unit, so negative raw values also
    // give times before 1970.
    const sys_time<nanoseconds> time{nanoseconds{raw / unit * unit}};
    const std::string text = format_utc_time(time);
    const auto parsed = parse_utc_time(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    ASSERT_EQ(parsed.value(), time) << text;
    // Formatting the parsed value again gives the same text, so each instant has one text form.
    ASSERT_EQ(format_utc_time(parsed.value()), text);
  }
}

TEST(TimeText, TextsSortLikeTimes) {
  // Stored times are compared as strings, so string order must be time order
  // whatever the number of fraction digits.
  std::mt19937_64 random(3339);
  const std::int64_t units[] = {1, 1'000, 1'000'000, 1'000'000'000};
  std::vector<sys_time<nanoseconds>> times;
  for (int i = 0; i < 4'000; ++i) {
    const std::int64_t unit = units[i % std::size(units)];
    // A window of a few seconds around 1970 makes neighbours differ only in
    // the fraction; the full range covers distant dates on both sides.
    const auto full = static_cast<std::int64_t>(random());
    // full % 3'000'000'000 keeps the sign of full, so even indexes fall within three seconds on
    // either side of the epoch.
    const std::int64_t raw = i % 2 == 0 ? full % 3'000'000'000 : full;
    times.emplace_back(nanoseconds{raw / unit * unit});
  }
  std::sort(times.begin(), times.end());
  // Duplicates are removed so that every neighbouring pair must compare strictly.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    const std::string a = format_utc_time(times[i]);
    const std::string b = format_utc_time(times[i + 1]);
    ASSERT_LT(a, b);
  }
}

// The parsed value must lie between two clock readings taken around the call.
TEST(TimeText, NowIsCurrentAndParses) {
  const auto before = system_clock::now();
  const std::string text = now_utc_text();
  const auto after = system_clock::now();
  const auto parsed = parse_utc_time(text);
  ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  EXPECT_GE(parsed.value(), before);
  EXPECT_LE(parsed.value(), after);
}

TEST(TimeText, AcceptsAnyFractionOfThreeSixOrNineDigits) {
  // Other writers may keep trailing zeros; the value is still unambiguous.
  struct Case {
    std::string_view text;
    sys_time<nanoseconds> expected;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00.000+00:00", kEpoch},
      {"1970-01-01T00:00:00.000000000+00:00", kEpoch},
      {"1970-01-01T00:00:00.120000+00:00", kEpoch + 120ms},
      {"1970-01-01T00:00:00.999000000+00:00", kEpoch + 999ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_utc_time(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected);
  }
}

TEST(TimeText, RejectsEverythingButTheStoredForm) {
  struct Case {
    std::string_view text;
    std::string_view message_hint;  // the message must point at the problem
  };
  // Only "+00:00" is accepted as the offset. 'Z', lower-case letters, other separators, fraction
  // lengths other than 3, 6 or 9, out-of-range fields and instants outside the nanosecond range
  // are each refused with a message naming the fault. After a three-digit fraction, an 'a' is read
  // where the offset should start, hence "offset".
  const Case cases[] = {
      {"", "too short"},
      {"2024-01-02", "too short"},
      {"2024-01-02T03:04:05Z", "'Z'"},
      {"2024-01-02T03:04:05.123Z", "'Z'"},
      {"2024-01-02T03:04:05z", "'Z'"},
      {"2024-01-02T03:04:05+01:00", "offset"},
      {"2024-01-02T03:04:05-00:00", "offset"},
      {"2024-01-02T03:04:05+0000", "offset"},
      {"2024-01-02T03:04:05+00", "offset"},
      {"2024-01-02T03:04:05", "offset"},
      {"2024-01-02T03:04:05 +00:00", "offset"},
      {"2024-01-02T03:04:05+00:00 ", "after the offset"},
      {"2024-01-02T03:04:05+00:00Z", "after the offset"},
      {"2024-01-02t03:04:05+00:00", "'T'"},
      {"2024-01-02 03:04:05+00:00", "'T'"},
      {"2024/01/02T03:04:05+00:00", "'-'"},
      {"2024-01-02T03-04-05+00:00", "':'"},
      {"2024-01-02T03:04:05.1+00:00", "not 1"},
      {"2024-01-02T03:04:05.12+00:00", "not 2"},
      {"2024-01-02T03:04:05.1234+00:00", "not 4"},
      {"2024-01-02T03:04:05.12345+00:00", "not 5"},
      {"2024-01-02T03:04:05.1234567+00:00", "not 7"},
      {"2024-01-02T03:04:05.12345678+00:00", "not 8"},
      {"2024-01-02T03:04:05.1234567890+00:00", "more than 9"},
      {"2024-01-02T03:04:05.+00:00", "not 0"},
      {"2024-01-02T03:04:05,123+00:00", "offset"},
      {"2024-01-02T03:04:05.12a+00:00", "not 2"},
      {"2024-01-02T03:04:05.123a+00:00", "offset"},
      {"2024-00-02T03:04:05+00:00", "month 00"},
      {"2024-13-02T03:04:05+00:00", "month 13"},
      {"2024-01-00T03:04:05+00:00", "day 00"},
      {"2024-01-32T03:04:05+00:00", "day 32"},
      {"2023-02-29T03:04:05+00:00", "day 29"},
      {"1900-02-29T03:04:05+00:00", "day 29"},
      {"2000-02-30T03:04:05+00:00", "day 30"},
      {"2024-04-31T03:04:05+00:00", "day 31"},
      {"2024-01-02T24:00:00+00:00", "hour 24"},
      {"2024-01-02T03:60:05+00:00", "minute 60"},
      {"2024-12-31T23:59:60+00:00", "second 60"},
      {"20240-01-02T03:04:05+00:00", "'-'"},
      {"+2024-01-02T03:04:05+00:00", "'-'"},
      {"-024-01-02T03:04:05+00:00", "digits"},
      {"2O24-01-02T03:04:05+00:00", "digits"},
      {"2024-1-02T03:04:05+00:00", "'-'"},
      {"2024-01-02T3:04:05+00:00", "':'"},
      {" 2024-01-02T03:04:05+00:00", "'-'"},
      {"0000-01-01T00:00:00+00:00", "range"},
      {"9999-12-31T23:59:59.999999999+00:00", "range"},
      {"1677-09-21T00:12:43.145224191+00:00", "range"},
      {"2262-04-11T23:47:16.854775808+00:00", "range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ExactBuffer buffer(c.text);
    const auto parsed = parse_utc_time(buffer.view());
    // The streamed text is built only when the assertion fails, which is when parsing succeeded,
    // so value() is valid there.
    ASSERT_FALSE(parsed.ok()) << format_utc_time(parsed.value());
    EXPECT_NE(parsed.error().find(c.message_hint), std::string::npos) << parsed.error();
  }
}

// ---------------------------------------------------------------------------
// UUID

TEST(Uuid, NewIdsAreDistinctLowerCaseVersion4) {
  constexpr int kCount = 1000;
  std::set<std::string> seen;
  // Positions that hold random bits; a constant one would reveal a buffer
  // that was not (fully) filled with random bytes.
  std::vector<std::set<char>> values_at(36);
  for (int i = 0; i < kCount; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    ASSERT_TRUE(is_uuid_text(id)) << id;
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[18], '-');
    EXPECT_EQ(id[23], '-');
    // Position 14 holds the version digit 4, and position 19 the variant, which must be one of 8,
    // 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
    seen.insert(id);
    for (std::size_t p = 0; p < id.size(); ++p) values_at[p].insert(id[p]);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
  for (std::size_t p = 0; p < values_at.size(); ++p) {
    SCOPED_TRACE(p);
    // Hyphens and the version digit never vary, and the variant position has four values. Every
    // other position should show all 16 hex digits within 1000 ids.
    if (p == 8 || p == 13 || p == 18 || p == 23 || p == 14) {
      EXPECT_EQ(values_at[p].size(), 1u);
    } else if (p == 19) {
      EXPECT_EQ(values_at[p].size(), 4u);
    } else {
      EXPECT_EQ(values_at[p].size(), 16u);
    }
  }
}

TEST(Uuid, RecognisesHyphenatedHexOnly) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"3f2b8c1e-9d4a-4e7f-a1b2-c3d4e5f60718", true},
      {"3F2B8C1E-9D4A-4E7F-A1B2-C3D4E5F60718", true},
      {"3f2B8c1E-9d4A-4e7F-a1B2-c3D4e5F60718", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"", false},
      {"3f2b8c1e-9d4a-4e7f-a1b2-c3d4e5f6071", false},
      {"3f2b8c1e-9d4a-4e7f-a1b2-c3d4e5f607188", false},
      {"{3f2b8c1e-9d4a-4e7f-a1b2-c3d4e5f60718}", false},
      {"3f2b8c1e9d4a4e7fa1b2c3d4e5f60718", false},
      {"3f2b8c1e-9d4a-4e7f-a1b2c-3d4e5f60718", false},
      {"3f2b8c1e-9d4a-4e7f-a1b2_c3d4e5f60718", false},
      {"3f2b8c1g-9d4a-4e7f-a1b2-c3d4e5f60718", false},
      {"3f2b8c1e-9d4a-4e7f-a1b2-c3d4e5f6071 ", false},
      {"3f2b8c1e-9d4a-4e7f-a1b2-c3d4e5f6071\n", false},
      {"urn:uuid:3f2b8c1e-9d4a-4e7f-a1b2-c3d4e5f60718", false},
      {"3f2b8c1e--9d4a-4e7f-a1b2-c3d4e5f6071", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ExactBuffer buffer(c.text);
    EXPECT_EQ(is_uuid_text(buffer.view()), c.valid);
    // is_lower_case_uuid_text must hold only for valid ids that have no upper-case letter.
    const bool lower_case = std::none_of(c.text.begin(), c.text.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
    EXPECT_EQ(is_lower_case_uuid_text(buffer.view()), c.valid && lower_case);
  }
}

// ---------------------------------------------------------------------------
// Base64

std::vector<std::uint8_t> text_bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Base64Case {
  std::string_view bytes;
  std::string_view text;
};

// The zero-byte entries give explicit lengths, because a view built from a C string would stop at
// the first NUL.
const Base64Case kBase64Cases[] = {
    // RFC 4648, section 10.
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    // The last two symbols of the alphabet and the byte extremes.
    {"\xFB\xEF\xBE", "++++"},
    {"\xFF\xFF\xFF", "////"},
    {"\xFB\xFF", "+/8="},
    {std::string_view("\0\0\0", 3), "AAAA"},
    {std::string_view("\0", 1), "AA=="},
    {"A", "QQ=="},
    {"AA", "QUE="},
    {"\x14\xFB\x9C\x03\xD9\x7E", "FPucA9l+"},
};

// The byte-vector and string_view overloads must give the same text.
TEST(Base64, EncodesKnownVectors) {
  for (const Base64Case& c : kBase64Cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::uint8_t> bytes = text_bytes_of(c.bytes);
    EXPECT_EQ(base64_encode(bytes), c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
  }
}

// Every way of cutting the input into pieces (empty ones included) must give
// the text of the whole, whatever bytes are left over between pieces.
TEST(Base64, AppendingInPiecesGivesTheTextOfTheWhole) {
  // i * 37 + 250 wraps in uint8_t, spreading the bytes over the whole range.
  std::vector<std::uint8_t> bytes(11);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 250);
  // For every length up to 11 and every pair of cut points, the input goes in as four pieces, one
  // of them always empty. finish must then flush the rest after the existing "prefix:" without
  // replacing it.
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::span<const std::uint8_t> whole(bytes.data(), length);
    for (std::size_t first = 0; first <= length; ++first) {
      for (std::size_t second = first; second <= length; ++second) {
        std::string text = "prefix:";
        Base64Appender appender(text);
        appender.append(whole.subspan(0, first));
        appender.append(whole.subspan(first, second - first));
        appender.append({});
        appender.append(whole.subspan(second));
        appender.finish();
        ASSERT_EQ(text, "prefix:" + base64_encode(whole)) << length << " cut at " << first << ", " << second;
      }
    }
  }
}

TEST(Base64, DecodesKnownVectors) {
  for (const Base64Case& c : kBase64Cases) {
    SCOPED_TRACE(c.text);
    const ExactBuffer buffer(c.text);
    const auto decoded = base64_decode(buffer.view());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), text_bytes_of(c.bytes));
  }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  std::mt19937 random(4648);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t length = 0; length < 200; ++length) {
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(random));
    const std::string text = base64_encode(data);
    // Each started group of 3 bytes gives 4 symbols: 4 bytes encode to (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
    const auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error();
    ASSERT_EQ(decoded.value(), data) << text;
  }
  // 768 bytes hold every byte value three times. 768 is a multiple of 3, so the text carries no
  // padding.
  std::vector<std::uint8_t> all(256 * 3);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i % 256);
  }
  const auto decoded = base64_decode(base64_encode(all));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), all);
}

// Symbols are checked as they are decoded; the first bad one is still named
// with its place, wherever it lies in a group and however long the text.
TEST(Base64, NamesTheFirstBadSymbolAtEveryPlace) {
  // The 42-byte text encodes to 56 symbols without padding, so every place holds a data symbol.
  const std::string good = base64_encode(std::string_view("any carnal pleasure, forty-two bytes of it"));
  ASSERT_EQ(good.find('='), std::string::npos);
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const char bad : {' ', '-', '\x80', '\0'}) {
      std::string text = good;
      text[at] = bad;
      // A second bad symbol five places later checks that only the first one is reported.
      if (at + 5 < text.size()) text[at + 5] = '.';  // a later bad symbol is not the one named
      const auto decoded = base64_decode(text);
      ASSERT_FALSE(decoded.ok()) << at;
      // Only '-' is shown in quotes; space, NUL and 0x80 are named by their byte value.
      const std::string named = bad == '-' ? "'-'" : bad == ' ' ? "byte 0x20" : bad == '\0' ? "byte 0x00" : "byte 0x80";
      EXPECT_EQ(decoded.error(), "invalid base64: " + named + " at offset " + std::to_string(at) +
                                     " is not in the standard base64 alphabet");
    }
    // '=' is put only where at least two symbols follow, so it can never be end padding.
    if (at + 2 < good.size()) {
      std::string text = good;
      text[at] = '=';
      const auto decoded = base64_decode(text);
      ASSERT_FALSE(decoded.ok()) << at;
      EXPECT_EQ(decoded.error(), "invalid base64: padding '=' at offset " + std::to_string(at) +
                                     " is not at the end (at most two '=' may end the text)");
    }
  }
}

TEST(Base64, RejectsNonCanonicalText) {
  struct Case {
    std::string_view text;
    std::string_view message_hint;
  };
  // A length that is not a multiple of 4 is reported first. '=' anywhere but at the end of the
  // last group is a padding error, even when whitespace would follow it. A final symbol whose bits
  // are not all used must leave those bits zero, otherwise "unused bits" is reported.
  const Case cases[] = {
      {"Q", "multiple of 4"},
      {"QQ", "multiple of 4"},
      {"QQ=", "multiple of 4"},
      {"QQ===", "multiple of 4"},
      {"Zm9vYg", "multiple of 4"},
      {"Zm9vYg=", "multiple of 4"},
      {"Q===", "padding"},
      {"====", "padding"},
      {"QQ=A", "padding"},
      {"Q=Q=", "padding"},
      {"=QQQ", "padding"},
      {"QQ==QQ==", "padding"},
      {"QR==", "unused bits"},
      {"QQ/=", "unused bits"},
      {"QUF=", "unused bits"},
      {"Zm9vYh==", "unused bits"},
      {" QQ=", "byte 0x20"},
      {"QQ==\n\n\n\n", "padding"},
      {"Zm9v\n\n\n\n", "byte 0x0A"},
      {"Zm9 Ymxh", "byte 0x20"},
      {"Zm9\tYmxh", "byte 0x09"},
      {"Zm9v\r\nYm", "byte 0x0D"},
      {"-_8=", "'-'"},
      {"Zm9_", "'_'"},
      {"Zm9.", "'.'"},
      {"Zm9\xC3", "byte 0xC3"},
      {std::string_view("Zm9\0", 4), "byte 0x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ExactBuffer buffer(c.text);
    const auto decoded = base64_decode(buffer.view());
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().find(c.message_hint), std::string::npos) << decoded.error();
  }
}

}  // namespace
}  // namespace tavik::platform
