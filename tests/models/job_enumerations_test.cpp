/*
 * Checks how the job enumerations are read from and written to JSON. Each value of GenerationMode,
 * GenerationStatus and VideoSyncStatus is written to text, parsed back and read again, and must
 * come out unchanged. Reading accepts a bare string or a map with one key whose value is null, and
 * the tests pin the exact message for every other shape. They also fix which statuses count as
 * terminal and two display labels, and check that an optional enumeration reads JSON null as
 * absent.
 */
#include <gtest/gtest.h>

#include "models/job_enumerations.hpp"

using namespace tavik::models;
using tavik::json::parse_text;
using tavik::json::read_from_value;
using tavik::json::Value;

namespace {

// An enumeration as the writer gives it, as a JSON value.
template <class E>
Value text_value(E e) {
  // Writes e with to_text and parses that text back; value() relies on the writer's text always
  // parsing.
  return parse_text(tavik::json::to_text(e)).value();
}

TEST(JobEnumerations, EveryValueRoundTripsThroughItsText) {
  // The bounds 4, 6 and 3 match the variant counts that the error lists below spell out. The casts
  // from int rely on the variants being numbered from zero in that order.
  for (int i = 0; i < 4; ++i) {
    const auto m = static_cast<GenerationMode>(i);
    EXPECT_EQ(read_from_value<GenerationMode>(text_value(m)).value(), m);
  }
  for (int i = 0; i < 6; ++i) {
    const auto s = static_cast<GenerationStatus>(i);
    EXPECT_EQ(read_from_value<GenerationStatus>(text_value(s)).value(), s);
    // By the order in kStatuses, indices 3 to 5 are succeeded, failed and cancelled, and only
    // these are terminal. Draft, queued and running are not.
    EXPECT_EQ(is_terminal(s), i >= 3);
  }
  for (int i = 0; i < 3; ++i) {
    const auto s = static_cast<VideoSyncStatus>(i);
    EXPECT_EQ(read_from_value<VideoSyncStatus>(text_value(s)).value(), s);
  }
  // Written texts are kebab-case, which matches the variant names that the error messages list.
  EXPECT_EQ(text_value(GenerationMode::ImageToVideo), Value("image-to-video"));
  EXPECT_EQ(text_value(VideoSyncStatus::AutoSyncing), Value("auto-syncing"));
  // Labels are fixed Chinese strings, compared byte for byte.
  EXPECT_EQ(generation_status_label(GenerationStatus::Queued), "排队中");
  EXPECT_EQ(generation_status_label(GenerationStatus::Cancelled), "已取消");
}

TEST(JobEnumerations, UnitMapFormIsAccepted) {
  // The map form {"variant":null} reads the same as the bare string "variant".
  EXPECT_EQ(read_from_value<GenerationMode>(parse_text(R"({"text-to-image":null})").value()).value(),
            GenerationMode::TextToImage);
  // read_from_text parses and reads in one step, and its error holds the text in reason rather
  // than message().
  auto from_text = tavik::json::read_from_text<GenerationStatus>(R"({"failed":null})");
  ASSERT_TRUE(from_text.ok());
  EXPECT_EQ(*from_text, GenerationStatus::Failed);
}

// The six statuses in declaration order, the same order the round-trip casts use.
const std::string kStatuses = "one of `draft`, `queued`, `running`, `succeeded`, `failed`, `cancelled`";

TEST(JobEnumerations, ReadFailures) {
  struct Case {
    const char* json;
    std::string message;
  };
  // Covers a map whose value is not null, maps with zero or two keys, names with the wrong case,
  // spelling or a leading space, and non-string, non-map values. For {"Queued":1} the unknown name
  // is reported, not the integer, so the key is checked before its value.
  const Case status_cases[] = {
      {R"({"queued":1})", "invalid type: integer `1`, expected unit"},
      {R"({"queued":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"queued":null,"running":null})", "invalid value: map, expected map with a single key"},
      {R"({"Queued":1})", "unknown variant `Queued`, expected " + kStatuses},
      {R"("canceled")", "unknown variant `canceled`, expected " + kStatuses},
      {R"(" queued")", "unknown variant ` queued`, expected " + kStatuses},
      {"null", "invalid type: null, expected string or map"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
  };
  for (const auto& c : status_cases) {
    SCOPED_TRACE(c.json);
    // Each case is read twice, once from a parsed value and once from raw text, and both paths
    // must give the same message.
    auto r = read_from_value<GenerationStatus>(parse_text(c.json).value());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
    auto t = tavik::json::read_from_text<GenerationStatus>(c.json);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().reason, c.message);
  }
  // A two-variant enumeration words its list as "`a` or `b`", while longer ones use "one of".
  EXPECT_EQ(read_from_value<GenerationOutputType>(Value("Image")).error().message(),
            "unknown variant `Image`, expected `image` or `video`");
  EXPECT_EQ(read_from_value<VideoSyncStatus>(Value("auto_syncing")).error().message(),
            "unknown variant `auto_syncing`, expected one of `auto-syncing`, `paused`, `sync-error`");
  EXPECT_EQ(read_from_value<GenerationMode>(Value("abc")).error().message(),
            "unknown variant `abc`, expected one of `text-to-image`, `image-to-image`, `text-to-video`, "
            "`image-to-video`");
}

TEST(JobEnumerations, OptionalFormTakesNullAsAbsent) {
  // A default Value is JSON null. Read as an optional it gives an empty optional, whereas the
  // plain read of null in ReadFailures is an error.
  auto r = read_from_value<std::optional<VideoSyncStatus>>(Value());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  auto s = read_from_value<std::optional<VideoSyncStatus>>(Value("paused"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(**s, VideoSyncStatus::Paused);
}

}  // namespace
