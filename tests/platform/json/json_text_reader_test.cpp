/*
 * Tests parse_text, the reader that turns JSON text into a Value. The checks cover its syntax
 * errors, the nesting limit, how numbers keep an integer or float kind, string escapes and UTF-8
 * validation, repeated keys and which bytes count as whitespace. Every error message is a reason
 * followed by "at line L column C". The column is that of the last byte read: 3 after three
 * spaces, and 0 when nothing was read at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json_record.hpp"

using tavik::json::parse_text;
using tavik::json::Value;

namespace {

// The text and the full expected message, position included.
struct SyntaxCase {
  std::string text;
  std::string message;
};

class JsonSyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntaxErrors, ReportsMessageWithPosition) {
  const auto& c = GetParam();
  auto r = parse_text(c.text);
  ASSERT_FALSE(r.ok()) << c.text;
  EXPECT_EQ(r.error().message(), c.message);
}

// A byte-order mark is not skipped and fails at column 1. A leading zero fails on the digit after
// it. Numbers cut short at the end ("-", "1.", "1e") report EOF rather than an invalid number.
// 1e400 overflows a double. A low surrogate alone fails, as does a high surrogate not followed by
// a low-surrogate escape. The bytes FF, overlong C0 AF and encoded surrogate ED A0 80 are invalid
// UTF-8 and fail at their first byte.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntaxErrors,
    ::testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                      SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
                      SyntaxCase{"{\"a\":1}x", "trailing characters at line 1 column 8"},
                      SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                      SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
                      SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                      SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                      SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
                      SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
                      SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                      SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
                      SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
                      SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                      SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"trux", "expected ident at line 1 column 4"},
                      SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"x", "expected value at line 1 column 1"},
                      SyntaxCase{"01", "invalid number at line 1 column 2"},
                      SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
                      SyntaxCase{"-a", "invalid number at line 1 column 2"},
                      SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
                      SyntaxCase{"1.e5", "invalid number at line 1 column 3"},
                      SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
                      SyntaxCase{"1e+x", "invalid number at line 1 column 4"},
                      SyntaxCase{"1e400", "number out of range at line 1 column 5"},
                      SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
                      SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
                      SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
                      SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
                      SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
                      SyntaxCase{"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
                      SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
                      SyntaxCase{std::string("\"a\x01\""),
                                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                      SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
                      SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
                      SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
                      SyntaxCase{"{\"k\xff\":1}", "invalid unicode code point at line 1 column 4"},
                      SyntaxCase{"\n\n  x", "expected value at line 3 column 3"},
                      SyntaxCase{"[\n1,\n]", "trailing comma at line 3 column 1"}));

// depth opening brackets then as many closing ones; nested(2) is "[[]]".
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// The 128th opening bracket is the one that exceeds the limit, so the error lands on its column,
// 128. Nested objects share the same limit.
TEST(JsonTextReader, NestingOf127IsReadAnd128Fails) {
  EXPECT_TRUE(parse_text(nested(127)).ok());
  auto r = parse_text(nested(128));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1";
  for (int i = 0; i < 128; ++i) objects += "}";
  auto o = parse_text(objects);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().reason, "recursion limit exceeded");
}

// Integers that fit u64 stay unsigned and negatives that fit i64 are signed, while anything beyond
// either becomes a double. Written floats always carry a fraction or an exponent. 2.5e-400
// underflows quietly to 0.0, unlike the overflow error for 1e400, and 4.9e-324 rounds to the
// smallest subnormal, written 5e-324.
TEST(JsonTextReader, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Value::value_t type;
    std::string written;
  };
  const Case cases[] = {
      {"0", Value::value_t::number_unsigned, "0"},
      {"18446744073709551615", Value::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Value::value_t::number_float, "1.8446744073709552e+19"},
      {"-1", Value::value_t::number_integer, "-1"},
      {"-9223372036854775808", Value::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::value_t::number_float, "-9.223372036854776e+18"},
      // Without fraction or exponent even a minus zero is an integer.
      {"-0", Value::value_t::number_unsigned, "0"},
      {"-0.0", Value::value_t::number_float, "-0.0"},
      {"-0e0", Value::value_t::number_float, "-0.0"},
      {"1.0", Value::value_t::number_float, "1.0"},
      {"1e2", Value::value_t::number_float, "100.0"},
      {"1E-7", Value::value_t::number_float, "1e-7"},
      {"2.5e-400", Value::value_t::number_float, "0.0"},
      {"4.9e-324", Value::value_t::number_float, "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_text(c.text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->type(), c.type);
    EXPECT_EQ(tavik::json::to_compact_text(*r), c.written);
  }
}

TEST(JsonTextReader, StringsDecodeEscapesAndKeepUtf8) {
  auto r = parse_text(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "中文"])");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)[0].get<std::string>(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*r)[1].get<std::string>(), "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ((*r)[2].get<std::string>(), "中文");
}

// Plain bytes are passed over several at a time: a quote, an escape, a
// control character, a non-ASCII character or a bad byte is found at every
// place in a run, in keys and values alike.
TEST(JsonTextReader, FindsWhatEndsAPlainRunAtEveryPlace) {
  // One byte sequence to place inside a string of plain filler, with what it reads as or the
  // reason it is refused.
  struct Special {
    std::string written;
    std::string read;  // empty: the text is refused with `error`
    std::string error;
  };
  const Special specials[] = {
      {"\\\\", "\\", ""},
      {"\\\"", "\"", ""},
      {"\\u00e9", "\xc3\xa9", ""},
      {"\xe4\xb8\xad", "\xe4\xb8\xad", ""},
      {"\x7f", "\x7f", ""},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {std::string(1, '\0'), "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xff", "", "invalid unicode code point"},
  };
  // before runs from 0 to 19 and the filler always totals 19 bytes, so the special appears at
  // every offset within the run.
  for (std::size_t before = 0; before < 20; ++before) {
    for (const Special& special : specials) {
      const std::string head(before, 'a');
      const std::string tail(19 - before, 'b');
      const std::string inner = head + special.written + tail;
      for (const std::string& text : {"[\"" + inner + "\"]", "{\"" + inner + "\":1}"}) {
        SCOPED_TRACE(testing::Message() << before << ": " << text);
        auto r = parse_text(text);
        if (special.read.empty()) {
          ASSERT_FALSE(r.ok());
          // Both openings, [" and {", take two columns and the filler takes before more, so the
          // bad byte is one column past them; with before 5 that is column 8.
          const std::string column = std::to_string(2 + before + 1);
          EXPECT_EQ(r.error().message(), special.error + " at line 1 column " + column);
          continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().message();
        const std::string expected = head + special.read + tail;
        // The array form checks the element, and the object form checks that the key was decoded
        // the same way.
        if (r->is_array()) {
          EXPECT_EQ((*r)[0].get<std::string>(), expected);
        } else {
          EXPECT_TRUE(r->contains(expected));
        }
      }
    }
  }
  // A run that reaches the end of the text.
  for (std::size_t length = 0; length < 20; ++length) {
    auto r = parse_text("\"" + std::string(length, 'a'));
    ASSERT_FALSE(r.ok());
    // An unterminated string of n bytes ends at column n+1, its last byte; "\"aaa" fails at column
    // 4.
    EXPECT_EQ(r.error().message(), "EOF while parsing a string at line 1 column " + std::to_string(length + 1));
  }
}

TEST(JsonTextReader, RepeatedKeyKeepsLastOccurrenceInValue) {
  // The later "b" replaces the first, and the writer emits keys in byte order.
  auto r = parse_text(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(tavik::json::to_compact_text(*r), R"({"a":2,"b":3})");
}

TEST(JsonTextReader, WhitespaceIsOnlyTheFourJsonCharacters) {
  // Space, tab, CR and LF are skipped around values, whereas a form feed or a trailing no-break
  // space (C2 A0) is refused.
  EXPECT_TRUE(parse_text(" \t\r\n{ } \n").ok());
  EXPECT_FALSE(parse_text("\f{}").ok());
  EXPECT_FALSE(parse_text("{}\xc2\xa0").ok());
}

}  // namespace
