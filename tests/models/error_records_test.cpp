/*
 * Tests the JSON reading and writing of AppError and GenerationError records. The JSON value built
 * from an AppError is checked as compact text with keys in byte order, while writing the record
 * directly keeps declaration order. AppError equality is checked to include the kind field, which
 * the JSON value leaves out. GenerationError reading is checked from text and from already parsed
 * values, in object and array form, down to the exact failure messages. The text reader adds a
 * line and column to its messages; the value reader does not.
 */
#include <gtest/gtest.h>

#include "models/app_error.hpp"
#include "models/generation_error.hpp"

using namespace tavik::models;
using tavik::json::parse_text;
using tavik::json::read_from_value;
using tavik::json::Value;

namespace {

// Sorted keys put "detail" between "code" and "message", and a missing detail is written as null
// rather than dropped.
TEST(AppError, JsonValueHasKeysInByteOrder) {
  const AppError e = new_app_error(error_code::kInvalidRequest, "任务 ID 不能为空");
  EXPECT_EQ(tavik::json::to_compact_text(app_error_to_json_value(e)),
            R"({"code":"invalid_request","detail":null,"message":"任务 ID 不能为空"})");
  Value detail = Value::object();
  detail["baseUrl"] = "ftp://x";
  // The detail object is expected back unchanged under "detail".
  const AppError b = new_app_error_from_string(error_code::kInvalidBaseUrl, std::string("地址无效"), detail);
  EXPECT_EQ(tavik::json::to_compact_text(app_error_to_json_value(b)),
            R"({"code":"invalid_base_url","detail":{"baseUrl":"ftp://x"},"message":"地址无效"})");
  // As a record it keeps declaration order.
  EXPECT_EQ(tavik::json::to_text(b),
            R"({"code":"invalid_base_url","message":"地址无效","detail":{"baseUrl":"ftp://x"}})");
}

// Two errors that read the same to the user but differ in how the back end
// came by them are not the same error: a rebuilt error that lost its
// DatabaseBusy must show in any comparison.
TEST(AppError, EqualityComparesTheKindToo) {
  const AppError plain = new_app_error("database_error", "数据库操作失败: database is locked");
  AppError busy = plain;
  // Only kind differs between the two; code and message are copied from plain.
  busy.kind = ErrorKind::DatabaseBusy;
  EXPECT_NE(plain, busy);
  EXPECT_EQ(busy, busy);
  // The JSON value leaves kind out, so both errors serialize the same even though they compare
  // unequal.
  EXPECT_EQ(app_error_to_json_value(plain), app_error_to_json_value(busy));
  AppError other_message = busy;
  other_message.message += "!";
  EXPECT_NE(busy, other_message);
}

// Each absent optional is written as an explicit null in declaration order, never dropped.
TEST(GenerationError, WritesAbsentPartsAsNull) {
  EXPECT_EQ(tavik::json::to_text(GenerationError{std::nullopt, "失败", std::nullopt}),
            R"({"code":null,"message":"失败","detail":null})");
}

TEST(GenerationError, ReadsObjectFormKeepingNonNullDetails) {
  // Values that look empty or false, other than null, must still count as a present detail and
  // write back byte for byte in compact form.
  const char* details[] = {"false", "0", "\"\"", "{}", "[1]"};
  for (const char* d : details) {
    auto r = generation_error_from_json_text(std::string(R"({"message":"m","detail":)") + d + "}");
    ASSERT_TRUE(r.ok()) << d;
    ASSERT_TRUE(r->detail.has_value()) << d;
    EXPECT_EQ(tavik::json::to_compact_text(*r->detail), d);
  }
  // Unknown keys such as "other" are ignored, and a missing code and detail both read as absent.
  auto only_message = read_from_value<GenerationError>(parse_text(R"({"message":"m","other":1})").value());
  ASSERT_TRUE(only_message.ok());
  EXPECT_EQ(*only_message, (GenerationError{std::nullopt, "m", std::nullopt}));
  // An explicit null detail reads the same as a missing one.
  auto null_detail = generation_error_from_json_text(R"({"code":"c","message":"m","detail":null})");
  ASSERT_TRUE(null_detail.ok());
  EXPECT_FALSE(null_detail->detail.has_value());
}

TEST(GenerationError, ReadFailures) {
  struct Case {
    const char* text;
    const char* from_text;
    const char* from_value;
  };
  // Each case pairs one bad input with the message from text, which ends in a position, and the
  // message from a parsed value, which has none.
  const Case cases[] = {
      {R"({"code":"c"})", "missing field `message` at line 1 column 12", "missing field `message`"},
      {R"({"code":5,"message":"m"})", "invalid type: integer `5`, expected a string at line 1 column 9",
       "invalid type: integer `5`, expected a string"},
      {R"({"message":null})", "invalid type: null, expected a string at line 1 column 15",
       "invalid type: null, expected a string"},
      {R"(["a","b"])", "invalid length 2, expected struct GenerationError with 3 elements at line 1 column 9",
       "invalid length 2, expected struct GenerationError with 3 elements"},
      {R"([null,"m",null,1])", "trailing characters at line 1 column 16",
       "invalid length 4, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct GenerationError at line 1 column 6",
       "invalid type: string \"text\", expected struct GenerationError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = generation_error_from_json_text(c.text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), c.from_text);
    // For the four-element array the two paths differ: text stops at the extra element with
    // "trailing characters", while the value reader reports the length.
    auto v = read_from_value<GenerationError>(parse_text(c.text).value());
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), c.from_value);
  }
  // A repeated key is rejected rather than letting the last one win; reason holds the message
  // without its position.
  auto dup = generation_error_from_json_text(R"({"message":"a","message":"b"})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().reason, "duplicate field `message`");
}

TEST(GenerationError, ArrayAndOptionalForms) {
  // The array form takes code, message and detail by position, and Value() is null.
  auto arr = read_from_value<GenerationError>(Value::array({Value(), Value("m"), Value()}));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(*arr, (GenerationError{std::nullopt, "m", std::nullopt}));
  // Null read as an optional gives an empty optional, not a failure.
  auto none = read_from_value<std::optional<GenerationError>>(Value());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto from_array = read_from_value<std::optional<GenerationError>>(parse_text(R"(["c","m",{"k":1}])").value());
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ((*from_array)->code, "c");
  // A non-null value of the wrong type still fails with the inner struct's message.
  auto bad = read_from_value<std::optional<GenerationError>>(Value("oops"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid type: string \"oops\", expected struct GenerationError");
}

}  // namespace
