/*
 * Tests the JSON record layer, which maps a struct to JSON through a Record specialisation naming
 * the record and listing, per field, its key, member pointer and presence. Records are read either
 * from JSON text or from an already parsed Value, and written back with to_text. The tuple order
 * of the fields governs three things: the key order when writing, the positions in the array form,
 * and which missing key is reported first. Errors from text end with "at line L column C", while
 * the same errors read from a Value carry no position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "models/job_enumerations.hpp"
#include "platform/json/json_record.hpp"

namespace sample {

// Nested record, read either from an object or from a two-element array; Sample holds it as an
// optional field.
struct Inner {
  std::string name;
  std::optional<std::uint32_t> size;
  bool operator==(const Inner&) const = default;
};

// A record exercising every field type the reader supports.
struct Sample {
  std::string id;
  std::optional<std::string> note;
  std::uint32_t count = 0;
  std::int64_t offset = 0;
  std::optional<double> ratio;
  bool flag = false;
  std::vector<std::string> tags;
  // Arbitrary JSON held as a Value; the round trip shows its object keys are written in byte
  // order, so {"z":1,"a":..} comes back with "a" first.
  std::optional<tavik::json::Value> extra;
  std::optional<Inner> inner;
  // Written as its lowercase variant name, so the default Draft appears as "draft"; any other
  // spelling, such as "Queued", is an unknown variant.
  tavik::models::GenerationStatus status = tavik::models::GenerationStatus::Draft;
  std::string createdAt;
  bool operator==(const Sample&) const = default;
};

// Record whose field b is Defaulted: it may be absent from the object, or cut from the end of the
// array, and then it keeps its initial 7.
struct WithDefault {
  std::string a;
  std::uint8_t b = 7;
  bool operator==(const WithDefault&) const = default;
};

}  // namespace sample

namespace tavik::json {
template <>
struct Record<sample::Inner> {
  static constexpr std::string_view name = "Inner";
  // An Optional field may be missing, null or a value; missing and null both leave it empty.
  static constexpr auto fields =
      std::make_tuple(field("name", &sample::Inner::name), field("size", &sample::Inner::size, Presence::Optional));
};
template <>
struct Record<sample::Sample> {
  static constexpr std::string_view name = "Sample";
  // Fields with no Presence are required. A test object supplying only id, count, offset, flag,
  // tags, status and createdAt reads successfully, so every other Sample field is Optional.
  static constexpr auto fields =
      std::make_tuple(field("id", &sample::Sample::id), field("note", &sample::Sample::note, Presence::Optional),
                      field("count", &sample::Sample::count), field("offset", &sample::Sample::offset),
                      field("ratio", &sample::Sample::ratio, Presence::Optional), field("flag", &sample::Sample::flag),
                      field("tags", &sample::Sample::tags), field("extra", &sample::Sample::extra, Presence::Optional),
                      field("inner", &sample::Sample::inner, Presence::Optional),
                      field("status", &sample::Sample::status), field("createdAt", &sample::Sample::createdAt));
};
template <>
struct Record<sample::WithDefault> {
  static constexpr std::string_view name = "WithDefault";
  static constexpr auto fields =
      std::make_tuple(field("a", &sample::WithDefault::a), field("b", &sample::WithDefault::b, Presence::Defaulted));
};
}  // namespace tavik::json

namespace {

using sample::Sample;
using tavik::json::parse_text;
using tavik::json::read_from_text;
using tavik::json::read_from_value;
using tavik::json::to_text;
using tavik::json::Value;

// Every field is given. extra's keys are out of byte order and hold a null, so the round trip
// shows how nested Values are written.
constexpr const char* kFull =
    R"({"id":"j1","note":null,"count":3,"offset":-4,"ratio":50.0,"flag":true,"tags":["a","b"],)"
    R"("extra":{"z":1,"a":[null]},"inner":{"name":"n","size":null},"status":"queued","createdAt":"t"})";

TEST(JsonRecord, WritesEveryKeyInDeclarationOrderAndReadsBack) {
  auto r = read_from_text<Sample>(kFull);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, tavik::models::GenerationStatus::Queued);
  // The written text differs from the input only in extra's key order, and 50.0 keeps its fraction
  // because ratio is a double.
  EXPECT_EQ(to_text(*r),
            R"({"id":"j1","note":null,"count":3,"offset":-4,"ratio":50.0,"flag":true,"tags":["a","b"],)"
            R"("extra":{"a":[null],"z":1},"inner":{"name":"n","size":null},"status":"queued","createdAt":"t"})");
  auto again = read_from_text<Sample>(to_text(*r));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
}

TEST(JsonRecord, AbsentOptionalsAreWrittenAsNull) {
  Sample s;
  // A NaN has no JSON number form, so it is written as null and reads back as an empty optional.
  s.ratio = std::nan("");
  EXPECT_EQ(to_text(s), R"({"id":"","note":null,"count":0,"offset":0,"ratio":null,"flag":false,"tags":[],"extra":null,)"
                        R"("inner":null,"status":"draft","createdAt":""})");
  auto back = read_from_text<Sample>(to_text(s));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->ratio.has_value());
}

TEST(JsonRecord, UnknownKeysAreSkippedAndDropped) {
  std::string text = kFull;
  // The unknown key goes just after the opening brace; its nested arrays and objects must be
  // skipped whole before "id" is reached.
  text.insert(1, R"("zzz":{"deep":[1,2,{"x":"y"}]},)");
  auto r = read_from_text<Sample>(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(to_text(*r).find("zzz"), std::string::npos);
  // Skipped values must still be well-formed.
  auto bad = read_from_text<Sample>(R"({"zzz":[1,},"id":"x"})");
  ASSERT_FALSE(bad.ok());
  // Column 11 is the "}" that follows "[1,", where a value was due.
  EXPECT_EQ(bad.error().message(), "expected value at line 1 column 11");
}

// One input read both ways: the text message has a position suffix, and the value message is the
// same reason without it.
struct ErrorCase {
  std::string input;
  std::string text_message;   // reading the JSON text
  std::string value_message;  // reading the same input as a JSON value
};

class RecordErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RecordErrors, TextAndValueMessages) {
  const auto& c = GetParam();
  auto from_text = read_from_text<Sample>(c.input);
  ASSERT_FALSE(from_text.ok());
  EXPECT_EQ(from_text.error().message(), c.text_message);
  // The value path needs the input to parse, so every case is well-formed JSON and only the
  // record's shape or types are wrong.
  auto value = parse_text(c.input);
  ASSERT_TRUE(value.ok()) << value.error().message();
  auto from_value = read_from_value<Sample>(*value);
  ASSERT_FALSE(from_value.ok());
  EXPECT_EQ(from_value.error().message(), c.value_message);
}

// The required fields that follow id, count and offset, for tests that supply those three
// themselves.
const std::string kTail = R"("flag":true,"tags":[],"status":"draft","createdAt":"t"})";

// Columns point at the last character of the offending token; for {"id":"a","count":-1}, column 20
// is the "1" of -1. The values 4294967296 and 9223372036854775808 are one past the u32 and i64
// maxima. For the three-element inner array, text reading takes two elements and then meets a
// third, whereas the value path sees the whole length.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordErrors,
    ::testing::Values(
        ErrorCase{"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1",
                  "invalid type: integer `5`, expected struct Sample"},
        ErrorCase{"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3",
                  "invalid type: string \"x\", expected struct Sample"},
        ErrorCase{"null", "invalid type: null, expected struct Sample at line 1 column 4",
                  "invalid type: null, expected struct Sample"},
        // Two required keys missing: the first in declaration order is named.
        ErrorCase{R"({"offset":1,"flag":true,"tags":[],"status":"draft","createdAt":"t"})",
                  "missing field `id` at line 1 column 67", "missing field `id`"},
        ErrorCase{R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7",
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"id":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20",
                  "invalid value: integer `-1`, expected u32"},
        ErrorCase{R"({"id":"a","count":20.0})", "invalid type: floating point `20.0`, expected u32 at line 1 column 22",
                  "invalid type: floating point `20.0`, expected u32"},
        ErrorCase{R"({"id":"a","count":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 28",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"id":"a","offset":9223372036854775808})",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 38",
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ErrorCase{R"({"id":"a","ratio":"x"})", "invalid type: string \"x\", expected f64 at line 1 column 21",
                  "invalid type: string \"x\", expected f64"},
        ErrorCase{R"({"id":"a","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18",
                  "invalid type: integer `1`, expected a boolean"},
        ErrorCase{R"({"id":"a","tags":{}})", "invalid type: map, expected a sequence at line 1 column 17",
                  "invalid type: map, expected a sequence"},
        ErrorCase{R"({"id":"a","inner":[]})",
                  "invalid length 0, expected struct Inner with 2 elements at line 1 column 20",
                  "invalid length 0, expected struct Inner with 2 elements"},
        ErrorCase{R"({"id":"a","inner":["n",1,2]})", "trailing characters at line 1 column 26",
                  "invalid length 3, expected fewer elements in array"},
        ErrorCase{R"({"id":"a","status":"Queued"})",
                  "unknown variant `Queued`, expected one of `draft`, `queued`, `running`, `succeeded`, `failed`, "
                  "`cancelled` at line 1 column 27",
                  "unknown variant `Queued`, expected one of `draft`, `queued`, `running`, `succeeded`, `failed`, "
                  "`cancelled`"},
        // From a value the keys are visited in byte order: createdAt before id.
        ErrorCase{R"({"id":1,"createdAt":2})", "invalid type: integer `1`, expected a string at line 1 column 7",
                  "invalid type: integer `2`, expected a string"}));

// Text reading refuses the repeated key at the second occurrence, before its value is read.
// parse_text keeps the last value of a repeated key, so the Value holds only "b" and reads
// successfully.
TEST(JsonRecord, DuplicateKeyFailsFromTextOnly) {
  auto r = read_from_text<Sample>(R"({"id":"a", "id" :"b"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "duplicate field `id` at line 1 column 16");
  Value v = parse_text(std::string(R"({"id":"a","id":"b","count":1,"offset":1,)") + kTail).value();
  auto from_value = read_from_value<Sample>(v);
  ASSERT_TRUE(from_value.ok()) << from_value.error().message();
  EXPECT_EQ(from_value->id, "b");
}

TEST(JsonRecord, ArrayFormNeedsEveryElement) {
  // The array form lists all 11 Sample fields in tuple order, with null for empty optionals; it
  // must equal the object form that omits those optionals.
  const std::string full = R"(["j",null,1,2,null,false,[],null,null,"queued","t"])";
  auto r = read_from_text<Sample>(full);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto object_form = read_from_text<Sample>(
      R"({"id":"j","count":1,"offset":2,"flag":false,"tags":[],"status":"queued","createdAt":"t"})");
  ASSERT_TRUE(object_form.ok());
  EXPECT_EQ(*r, *object_form);

  // createdAt, the eleventh element, is dropped, giving length 10; column 47 is the closing
  // bracket.
  auto short_text = read_from_text<Sample>(R"(["j",null,1,2,null,false,[],null,null,"queued"])");
  ASSERT_FALSE(short_text.ok());
  EXPECT_EQ(short_text.error().message(),
            "invalid length 10, expected struct Sample with 11 elements at line 1 column 47");
  auto short_value = read_from_value<Sample>(parse_text(R"(["j",null,1])").value());
  ASSERT_FALSE(short_value.ok());
  EXPECT_EQ(short_value.error().message(), "invalid length 3, expected struct Sample with 11 elements");
}

TEST(JsonRecord, ArrayFormMayEndBeforeDefaultedField) {
  // The one-element array stops before b, which is Defaulted. The empty array below still lacks
  // the required a.
  auto r = read_from_text<sample::WithDefault>(R"(["x"])");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->b, 7);
  auto o = read_from_value<sample::WithDefault>(parse_text(R"({"a":"x"})").value());
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->b, 7);
  auto bad = read_from_text<sample::WithDefault>(R"([])");
  ASSERT_FALSE(bad.ok());
  // reason is the message without its position suffix.
  EXPECT_EQ(bad.error().reason, "invalid length 0, expected struct WithDefault with 2 elements");
}

TEST(JsonRecord, PositionsCountLinesInPrettyText) {
  // Columns restart on each line: in the third line, "  \"count\": true", column 15 is the final
  // "e" of true.
  auto r = read_from_text<Sample>("{\n  \"id\": \"a\",\n  \"count\": true\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid type: boolean `true`, expected u32 at line 3 column 15");
}

TEST(JsonRecord, TextAfterRecordIsRejected) {
  auto r = read_from_text<sample::Inner>(R"({"name":"x"} y)");
  ASSERT_FALSE(r.ok());
  // Column 14 is the "y", the first non-space character after the record's closing brace at column
  // 12.
  EXPECT_EQ(r.error().message(), "trailing characters at line 1 column 14");
}

}  // namespace

namespace {

// "-0" has no fraction or exponent, so it is the integer 0 for every integer
// field, unsigned ones included, whether read from text or from the value
// that command arguments arrive as; "-0.0" is still a float and is refused.
TEST(JsonRecord, MinusZeroIsTheIntegerZero) {
  // -0 is given to the u32 count, the i64 offset and the optional u32 inside the nested record.
  const std::string minus_zero =
      R"({"id":"j","count":-0,"offset":-0,"flag":false,"tags":[],"status":"draft","createdAt":"t",)"
      R"("inner":{"name":"n","size":-0}})";
  auto from_text = read_from_text<Sample>(minus_zero);
  ASSERT_TRUE(from_text.ok()) << from_text.error().message();
  EXPECT_EQ(from_text->count, 0u);
  EXPECT_EQ(from_text->offset, 0);
  EXPECT_EQ(from_text->inner->size, std::optional<std::uint32_t>(0));
  // The zeros are written back without their sign.
  EXPECT_EQ(to_text(*from_text).find("-0"), std::string::npos);

  auto value = parse_text(minus_zero);
  ASSERT_TRUE(value.ok());
  auto from_value = read_from_value<Sample>(*value);
  ASSERT_TRUE(from_value.ok()) << from_value.error().message();
  EXPECT_EQ(*from_value, *from_text);

  auto as_float = read_from_text<Sample>(
      R"({"id":"j","count":-0.0,"offset":0,"flag":false,"tags":[],"status":"draft","createdAt":"t"})");
  ASSERT_FALSE(as_float.ok());
  // Column 22 is the last "0" of -0.0.
  EXPECT_EQ(as_float.error().message(), "invalid type: floating point `-0.0`, expected u32 at line 1 column 22");
}

}  // namespace
