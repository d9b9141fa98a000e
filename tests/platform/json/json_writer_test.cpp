/*
 * Tests the JSON writer's text output: how doubles are spelled and whether they parse back
 * exactly, how strings are escaped, that object keys come out in byte order, and the indented
 * form. Later tests check helpers that predict output without writing all of it. compact_text_size
 * must equal the length of to_compact_text and may stop counting past a bound.
 * escaped_prefix_length finds the longest input start whose escaped form fits a limit.
 * to_compact_text_start must return a prefix of the whole compact text at least as long as asked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/json_record.hpp"

using tavik::json::Value;
using tavik::json::Writer;

namespace {

// Each case writes one double into a fresh Writer. From 1e-5 up to below 1e16 the form is plain
// decimal, with ".0" added to whole numbers; 0.0000099 and 1e16 mark where exponent form takes
// over. The digits are the shortest that read back (0.1 stays 0.1), -0.0 keeps its sign, and NaN
// and both infinities write null.
TEST(JsonWriter, FloatForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {50.0, "50.0"},
      {0.25, "0.25"},
      {0.00001, "0.00001"},
      {0.0000099, "9.9e-6"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.f64(c.value);
    EXPECT_EQ(w.text(), c.text) << c.text;
  }
}

// The smallest normal and the largest finite double are included, so the shortest spelling must
// still recover every bit after parse_text.
TEST(JsonWriter, FloatsReadBackExactly) {
  const double values[] = {0.1, 1.0 / 3.0, 2.2250738585072014e-308, 1.7976931348623157e308, 123.456, 1e-5, 1e16};
  for (double v : values) {
    Writer w;
    w.f64(v);
    auto r = tavik::json::parse_text(w.text());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->get<double>(), v) << w.text();
  }
}

TEST(JsonWriter, StringEscapes) {
  Writer w;
  w.string(std::string("\"\\\b\f\n\r\t\x01\x1f/\x7f中\0z", 16));
  EXPECT_EQ(w.text(), "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f中\\u0000z\"");
}

// Keys inserted as b, a, B, é come out sorted by byte value. Uppercase 'B' (0x42) comes before 'a'
// and 'b', and 'é' comes last because its first byte is above 0x7f.
TEST(JsonWriter, ValueObjectsComeOutInByteOrder) {
  Value v = Value::object();
  v["b"] = 1;
  v["a"] = Value::array({true, nullptr, "x"});
  v["B"] = -3;
  v["é"] = 1.5;
  EXPECT_EQ(tavik::json::to_compact_text(v), R"({"B":-3,"a":[true,null,"x"],"b":1,"é":1.5})");
}

// Each level is indented two spaces and keys are followed by ": ". Empty objects and arrays stay
// on one line as {} and [].
TEST(JsonWriter, PrettyForm) {
  auto v = tavik::json::parse_text(R"({"a":[1,2],"b":{},"c":[],"d":{"e":null}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(tavik::json::to_pretty_text(*v),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": {\n    \"e\": null\n  }\n}");
}

// The size worked out without writing is the written text's length, for
// every kind of value and every escape; counting stops once the size passes
// the given bound.
TEST(JsonWriter, CompactTextSizeIsTheWrittenLength) {
  Value nested = Value::object();
  // 1e15 and 1e16 sit on either side of the switch to exponent form, and NaN writes as null, so
  // the size count must follow the writer's float rules exactly.
  nested["list"] = Value::array({1, -2, 3.5, 1e15, 1e16, 0.00001, nullptr, true, false, std::nan(""), "x"});
  nested["empty object"] = Value::object();
  nested["empty list"] = Value::array();
  nested["esc\"aped\nkey\x01"] = "tab\there \\ \"quoted\" \x1f end \xE4\xB8\xAD";
  nested["deep"] = Value::array({Value::array({Value::object({{"a", Value::array()}})})});
  // The integer extremes give the longest digit strings for each sign, and the 1000 control bytes
  // each escape to six characters.
  const std::vector<Value> values = {
      Value(),
      Value(true),
      Value(false),
      Value(std::uint64_t{18446744073709551615u}),
      Value(std::int64_t{-9223372036854775807 - 1}),
      Value(-0.0),
      Value(std::numeric_limits<double>::infinity()),
      Value(""),
      Value(std::string(1000, '\x01')),
      Value(std::string(1000, 'a') + "\"" + std::string(13, 'b') + "\\\n\x7f\xe4\xb8\xad" + std::string(9, 'c')),
      Value::binary({0, 7, 255}),
      nested,
  };
  for (const Value& value : values) {
    const std::string text = tavik::json::to_compact_text(value);
    EXPECT_EQ(tavik::json::compact_text_size(value), text.size()) << text;
    // With the bound equal to the length the exact size still comes back. One byte below, the
    // result only has to exceed the bound, since counting may stop early.
    EXPECT_EQ(tavik::json::compact_text_size(value, text.size()), text.size()) << text;
    // The guard keeps size() - 1 from wrapping around when the text is empty.
    if (!text.empty()) {
      EXPECT_GT(tavik::json::compact_text_size(value, text.size() - 1), text.size() - 1) << text;
    }
  }
}

}  // namespace

namespace {

// The longest start written within the limit, never ending inside a
// character: escapes count as the bytes they take.
TEST(JsonWriter, EscapedPrefixEndsBeforeACharacterWithinTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::size_t length;
  };
  // Worked cases: in "a\"b" with limit 2 the quote needs two bytes, so only 'a' fits. "a\x01"
  // needs 1 + 6 = 7 bytes. The four-byte character cannot be split, so with limit 3 nothing fits.
  const Case cases[] = {
      {"fits whole", "abc", 3, 3},
      {"plain cut", "abcdef", 4, 4},
      {"empty limit", "abc", 0, 0},
      {"a quote takes two", "a\"b", 2, 1},
      {"a control character takes six", std::string("a\x01", 2), 6, 1},
      {"the control character fits", std::string("a\x01", 2), 7, 2},
      {"never inside a character", "a中b", 3, 1},
      {"the character fits", "a中b", 4, 4},
      {"a four-byte character", "\xF0\x9D\x84\x9Ez", 3, 0},
      {"stray continuation bytes", "\x80\x80\x80\x80\x80\x80", 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tavik::json::escaped_prefix_length(c.text, c.limit), c.length);
  }
}

}  // namespace

namespace {

// A start of the compact text, never shorter than asked (unless the text
// is), written without the rest.
TEST(JsonWriter, ACompactStartIsAStartOfTheWholeTextAndLongEnough) {
  using tavik::json::Value;
  Value nested = Value::object();
  nested["a"] = Value::array({1, "中文\"引号\"", nullptr, true, 2.5});
  nested["b"] = std::string(300, 'x');
  nested["c"] = Value::object();
  nested["d"] = std::string("\x01\x02中", 5);
  const std::vector<Value> values = {nested, Value("plain"), Value::array(), Value(42)};
  for (const Value& value : values) {
    const std::string whole = tavik::json::to_compact_text(value);
    // wanted runs two past the whole length to show that an oversized request gives the whole text
    // and nothing more.
    for (std::size_t wanted = 0; wanted <= whole.size() + 2; ++wanted) {
      SCOPED_TRACE(whole + " / " + std::to_string(wanted));
      const std::string start = tavik::json::to_compact_text_start(value, wanted);
      // rfind(start, 0) only looks for start at position 0, so a result of 0 means start is a
      // prefix of whole.
      EXPECT_EQ(whole.rfind(start, 0), 0u) << start;
      EXPECT_GE(start.size(), std::min(wanted, whole.size()));
    }
  }
}

}  // namespace
