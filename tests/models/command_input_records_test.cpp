/*
 * Checks how each command input record is read from JSON, either as an object keyed by exact field
 * name or as an array in declaration order, and checks the exact text of every failure. The table
 * helpers run cases through value_failure and read_from_value, and SCOPED_TRACE names the case
 * that differs. kJob supplies one full GenerationJob, which the two video-task records embed in
 * either object or array form. The last test reads through required_arg, the shell's argument
 * reader, to check the prefix it puts before the record's own message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command_args.hpp"
#include "models/image_generation_input.hpp"
#include "models/poll_video_task_input.hpp"
#include "models/save_settings_input.hpp"
#include "models/test_connection_input.hpp"
#include "models/video_generation_input.hpp"
#include "models/video_task_status_input.hpp"
#include "support/json_test_helpers.hpp"

using namespace tavik::models;
using tavik::json::find_field;
using tavik::json::read_from_text;
using tavik::json::read_from_value;
using tavik::json::Value;
using tavik::testing::job_array_of;
using tavik::testing::parse_json;
using tavik::testing::value_failure;

namespace {

// One case: the input as JSON text and the exact failure message expected when reading it as the
// record.
struct Failure {
  std::string input;
  std::string message;
};

template <class T>
void expect_failures(const std::vector<Failure>& cases) {
  for (const auto& c : cases) {
    // The trace shows the input text, so one mismatch among many cases can be told apart.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(value_failure<T>(parse_json(c.input)), c.message);
  }
}

// Reads the first n elements of `full` (padded with null beyond its end) and
// compares the outcome with expected[n]; an empty expectation means the read
// succeeds.
template <class T>
void expect_array_lengths(const Value& full, const std::vector<std::string>& expected) {
  // expected has one entry per length, starting at zero. For a 10-field record it needs 12
  // entries: lengths 0 to 9 fall short, 10 succeeds and 11 is one too many.
  for (std::size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE("elements: " + std::to_string(n));
    Value a = Value::array();
    // Elements past the end of full are filled with null, which produces the one-too-many array
    // without listing it in the input.
    for (std::size_t i = 0; i < n; ++i) a.push_back(i < full.size() ? full[i] : Value());
    auto r = read_from_value<T>(a);
    if (expected[n].empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      // ASSERT stops the case here, so error() is only read on a failed result.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), expected[n]);
    }
  }
}

// For example, short_by(2, "struct X with 10 elements") gives "invalid length 2, expected struct X
// with 10 elements".
std::string short_by(std::size_t count, const std::string& expectation) {
  return "invalid length " + std::to_string(count) + ", expected " + expectation;
}

// Follows "invalid length N, " for an array with more elements than the record has fields.
const std::string kTooLong = "expected fewer elements in array";

// A running job with all seventeen keys. It is used as an object, as an array through
// job_array_of, and inside the PollVideoTaskInput and VideoTaskStatusInput records.
constexpr const char* kJob =
    R"({"id":"j1","mode":"text-to-video","provider":"tavik-ai","model":"tavik-video-v2.0",)"
    R"("input":{"prompt":"waves"},"tavikTaskId":"task-1","status":"running","syncStatus":"auto-syncing",)"
    R"("syncStartedAt":null,"lastSyncedAt":null,"syncMessage":null,"progress":12.5,"outputs":[],"error":null,)"
    R"("rawResponse":null,"createdAt":"2024-05-01T10:00:00+00:00","updatedAt":"2024-05-01T10:00:01+00:00"})";

// The seventeen values of kJob as an array, in field order.
Value job_as_array() { return job_array_of(parse_json(kJob)); }

// ---------------------------------------------------------------------------
// ImageGenerationInput

TEST(ImageGenerationInputRecord, ModelAndPromptAloneLeaveEverythingElseEmpty) {
  // An explicit null for the optional image reads the same as leaving it out, so the result equals
  // a default record with only model and prompt set.
  auto r = read_from_value<ImageGenerationInput>(parse_json(R"({"model":"m","prompt":"p","image":null})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ImageGenerationInput expected;
  expected.model = "m";
  expected.prompt = "p";
  EXPECT_EQ(*r, expected);
}

TEST(ImageGenerationInputRecord, TakesEveryValueUnchanged) {
  // Nothing is trimmed or range-checked: the padded model, the empty prompt, n of 0 and a negative
  // seed all come through. Keys that differ from the field names only in case or spelling are
  // ignored.
  auto r = read_from_value<ImageGenerationInput>(parse_json(
      R"({"model":"  m ","prompt":"","size":"1024x1024","image":"https://x/a.png","localImagePath":"C:\\a.png",)"
      R"("images":["u1","u2"],"localImagePaths":[""],"negativePrompt":"blur","n":0,"seed":-5,)"
      R"("negative_prompt":"ignored","Model":"ignored too"})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->model, "  m ");
  EXPECT_EQ(r->prompt, "");
  EXPECT_EQ(r->size, "1024x1024");
  EXPECT_EQ(r->image, "https://x/a.png");
  EXPECT_EQ(r->localImagePath, "C:\\a.png");
  EXPECT_EQ(r->images, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(r->localImagePaths, (std::vector<std::string>{""}));
  EXPECT_EQ(r->negativePrompt, "blur");
  EXPECT_EQ(r->n, 0u);
  EXPECT_EQ(r->seed, -5);

  // The largest u32 for n and the smallest i64 for seed are both accepted.
  auto limits = read_from_value<ImageGenerationInput>(
      parse_json(R"({"model":"m","prompt":"p","n":4294967295,"seed":-9223372036854775808})"));
  ASSERT_TRUE(limits.ok()) << limits.error().message();
  EXPECT_EQ(limits->n, UINT32_MAX);
  EXPECT_EQ(limits->seed, INT64_MIN);
}

TEST(ImageGenerationInputRecord, ObjectFailures) {
  // Field names match exactly, so "Model" leaves model missing. A null in a required string is a
  // type failure, not a missing field. Numbers must be whole and within the field's type, and a
  // float such as 1.0 is refused even though its value is whole.
  expect_failures<ImageGenerationInput>({
      {R"({})", "missing field `model`"},
      {R"({"model":"m"})", "missing field `prompt`"},
      {R"({"Model":"m","prompt":"p"})", "missing field `model`"},
      {R"({"model":null,"prompt":"p"})", "invalid type: null, expected a string"},
      // Values fail in byte order of their keys, before any key is missed.
      {R"({"model":7,"prompt":9})", "invalid type: integer `7`, expected a string"},
      {R"({"prompt":"p","seed":"x"})", "invalid type: string \"x\", expected i64"},
      {R"({"model":"m","prompt":"p","images":null})", "invalid type: null, expected a sequence"},
      {R"({"model":"m","prompt":"p","localImagePaths":"a.png"})",
       "invalid type: string \"a.png\", expected a sequence"},
      {R"({"model":"m","prompt":"p","images":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"model":"m","prompt":"p","n":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"model":"m","prompt":"p","n":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"model":"m","prompt":"p","n":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"model":"m","prompt":"p","n":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"model":"m","prompt":"p","seed":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"model":"m","prompt":"p","seed":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"(null)", "invalid type: null, expected struct ImageGenerationInput"},
      {R"("m")", "invalid type: string \"m\", expected struct ImageGenerationInput"},
  });
}

TEST(ImageGenerationInputRecord, ArrayFormLengths) {
  // Worked trace for five elements ["m","p",null,null,null]: the reader takes the defaults at
  // positions 5 and 6, then finds position 7 missing and reports "invalid length 7".
  const std::string e = "struct ImageGenerationInput with 10 elements";
  // The lists at positions 5 and 6 take their default when the array ends at
  // them, so the count then names the element after them.
  expect_array_lengths<ImageGenerationInput>(
      parse_json(R"(["m","p",null,null,null,[],[],null,null,null])"),
      {short_by(0, e), short_by(1, e), short_by(2, e), short_by(3, e), short_by(4, e), short_by(7, e), short_by(7, e),
       short_by(7, e), short_by(8, e), short_by(9, e), "", "invalid length 11, " + kTooLong});
  // The array positions are model 0, prompt 1, size 2, image 3, localImagePath 4, images 5,
  // localImagePaths 6, negativePrompt 7, n 8 and seed 9.
  auto full = read_from_value<ImageGenerationInput>(parse_json(R"(["m","p","512x512",null,null,["u"],[],null,2,7])"));
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->size, "512x512");
  EXPECT_EQ(full->images, (std::vector<std::string>{"u"}));
  EXPECT_EQ(full->n, 2u);
  EXPECT_EQ(full->seed, 7);
  // The elements present are read before the length is judged.
  EXPECT_EQ(value_failure<ImageGenerationInput>(parse_json(R"(["m",1])")),
            "invalid type: integer `1`, expected a string");
}

TEST(ImageGenerationInputRecord, KeyMapAndExpectation) {
  // find_field gives a key's index in declaration order, which is the same index the array form
  // reads that field from.
  EXPECT_EQ(find_field<ImageGenerationInput>("model"), 0u);
  EXPECT_EQ(find_field<ImageGenerationInput>("images"), 5u);
  EXPECT_EQ(find_field<ImageGenerationInput>("seed"), 9u);
  // No alias, case variant, padded key or empty key maps to a field.
  for (const char* other : {"imageUrls", "Images", "images ", "negative_prompt", ""}) {
    EXPECT_FALSE(find_field<ImageGenerationInput>(other).has_value()) << other;
  }
  // append_record_expectation adds "struct <Name>", the same wording used after "expected" in
  // whole-value type failures.
  std::string message = "invalid type: null, expected ";
  tavik::json::append_record_expectation<ImageGenerationInput>(message);
  EXPECT_EQ(message, "invalid type: null, expected struct ImageGenerationInput");
}

// ---------------------------------------------------------------------------
// VideoGenerationInput

TEST(VideoGenerationInputRecord, ReadsFrameParametersUnchecked) {
  // Width, height, frame count and frame rate take any u32, including 0 and the maximum, with no
  // range check at reading.
  auto r = read_from_value<VideoGenerationInput>(parse_json(
      R"({"model":"m","prompt":"p","image":"u","width":4294967295,"height":0,"numFrames":121,"frameRate":24,)"
      R"("seed":9223372036854775807})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->image, "u");
  // The list fields default to empty when absent, and negativePrompt stays unset.
  EXPECT_TRUE(r->images.empty());
  EXPECT_TRUE(r->localImagePaths.empty());
  EXPECT_FALSE(r->negativePrompt.has_value());
  EXPECT_EQ(r->width, 4294967295u);
  EXPECT_EQ(r->height, 0u);
  EXPECT_EQ(r->numFrames, 121u);
  EXPECT_EQ(r->frameRate, 24u);
  EXPECT_EQ(r->seed, INT64_MAX);

  // Like ImageGenerationInput, the required fields are model and prompt. The frame parameters must
  // be whole numbers; strings and floats are refused.
  expect_failures<VideoGenerationInput>({
      {R"({"prompt":"p"})", "missing field `model`"},
      {R"({"model":"m","prompt":"p","width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"model":"m","prompt":"p","frameRate":24.0})", "invalid type: floating point `24.0`, expected u32"},
      {R"({"model":"m","prompt":"p","numFrames":"121"})", "invalid type: string \"121\", expected u32"},
      // The shared key names of GenerationInput are not aliases here.
      {R"({"model":"m","prompt":"p","imageUrls":null,"images":{}})", "invalid type: map, expected a sequence"},
      {R"([])", short_by(0, "struct VideoGenerationInput with 12 elements")},
      {R"(true)", "invalid type: boolean `true`, expected struct VideoGenerationInput"},
  });
}

TEST(VideoGenerationInputRecord, ArrayFormLengths) {
  // With twelve fields and lists at positions 4 and 5, arrays of length 4 and 5 both default those
  // lists and then report position 6 as missing.
  const std::string e = "struct VideoGenerationInput with 12 elements";
  expect_array_lengths<VideoGenerationInput>(
      parse_json(R"(["m","p",null,null,[],[],null,null,null,null,null,null])"),
      {short_by(0, e), short_by(1, e), short_by(2, e), short_by(3, e), short_by(6, e), short_by(6, e), short_by(6, e),
       short_by(7, e), short_by(8, e), short_by(9, e), short_by(10, e), short_by(11, e), "",
       "invalid length 13, " + kTooLong});
  // localImagePaths sits at index 5 here, one place earlier than in ImageGenerationInput, which
  // has size before it; VideoGenerationInput has no size key.
  EXPECT_EQ(find_field<VideoGenerationInput>("localImagePaths"), 5u);
  EXPECT_FALSE(find_field<VideoGenerationInput>("size").has_value());
}

// ---------------------------------------------------------------------------
// SaveSettingsInput

constexpr const char* kSettings =
    R"({"apiBaseUrl":" https://x/v1 ","apiKey":"sk-1","defaultImageModel":"im","defaultVideoModel":"vm",)"
    R"("outputDir":"","pollingIntervalSeconds":30,"autoSyncLimitMinutes":0,"videoTaskCreateTimeoutSeconds":600,)"
    R"("autoDownload":true,"saveRawParams":false})";

TEST(SaveSettingsInputRecord, ReadsEveryKeyUnchanged) {
  // The URL's surrounding spaces and the empty outputDir are kept as given.
  auto r = read_from_value<SaveSettingsInput>(parse_json(kSettings));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The aggregate lists the values in field declaration order, matching the key order of
  // kSettings.
  const SaveSettingsInput expected{" https://x/v1 ", "sk-1", "im", "vm", "", 30, 0, 600, true, false};
  EXPECT_EQ(*r, expected);

  // An absent apiKey and a null apiKey both read as no key.
  for (const char* change : {"erase", "null"}) {
    SCOPED_TRACE(change);
    Value v = parse_json(kSettings);
    if (std::string(change) == "erase")
      v.erase("apiKey");
    else
      v["apiKey"] = nullptr;
    auto without_key = read_from_value<SaveSettingsInput>(v);
    ASSERT_TRUE(without_key.ok()) << without_key.error().message();
    EXPECT_FALSE(without_key->apiKey.has_value());
  }

  // No range is checked here: the lower limit belongs to save_settings.
  Value v = parse_json(kSettings);
  v["pollingIntervalSeconds"] = 0;
  // The largest u64 reads unchanged, and zero is accepted for the polling interval.
  v["autoSyncLimitMinutes"] = UINT64_MAX;
  auto edges = read_from_value<SaveSettingsInput>(v);
  ASSERT_TRUE(edges.ok()) << edges.error().message();
  EXPECT_EQ(edges->pollingIntervalSeconds, 0u);
  EXPECT_EQ(edges->autoSyncLimitMinutes, UINT64_MAX);
}

TEST(SaveSettingsInputRecord, Failures) {
  // Each case erases the listed keys from kSettings, then sets key to value when key is given.
  struct Case {
    std::vector<const char*> erase;
    const char* key;
    Value value;
    std::string message;
  };
  const Case cases[] = {
      // Unlike the settings file, no key but apiKey has a default.
      {{"autoSyncLimitMinutes"}, nullptr, {}, "missing field `autoSyncLimitMinutes`"},
      {{"videoTaskCreateTimeoutSeconds"}, nullptr, {}, "missing field `videoTaskCreateTimeoutSeconds`"},
      // Declaration order, not byte order, picks the missing key named.
      {{"autoDownload", "videoTaskCreateTimeoutSeconds"}, nullptr, {}, "missing field `videoTaskCreateTimeoutSeconds`"},
      {{"saveRawParams", "outputDir", "defaultVideoModel"}, nullptr, {}, "missing field `defaultVideoModel`"},
      {{}, "pollingIntervalSeconds", Value(-1), "invalid value: integer `-1`, expected u64"},
      {{}, "pollingIntervalSeconds", Value(), "invalid type: null, expected u64"},
      {{}, "videoTaskCreateTimeoutSeconds", Value(2.5), "invalid type: floating point `2.5`, expected u64"},
      {{}, "autoSyncLimitMinutes", Value("5"), "invalid type: string \"5\", expected u64"},
      {{}, "autoDownload", Value("true"), "invalid type: string \"true\", expected a boolean"},
      {{}, "autoDownload", Value(1), "invalid type: integer `1`, expected a boolean"},
      {{}, "saveRawParams", Value(), "invalid type: null, expected a boolean"},
      {{}, "outputDir", Value(), "invalid type: null, expected a string"},
      {{}, "apiKey", Value(5), "invalid type: integer `5`, expected a string"},
  };
  // Every case starts from a fresh copy of kSettings, and the trace prints the modified document.
  for (const auto& c : cases) {
    Value v = parse_json(kSettings);
    for (const char* key : c.erase) v.erase(key);
    if (c.key) v[c.key] = c.value;
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(value_failure<SaveSettingsInput>(v), c.message);
  }
  // A wrong value fails before a missing key is considered.
  Value both = parse_json(kSettings);
  // apiBaseUrl is the first field in declaration order, yet the type failure of saveRawParams is
  // still the one reported.
  both.erase("apiBaseUrl");
  both["saveRawParams"] = 0;
  EXPECT_EQ(value_failure<SaveSettingsInput>(both), "invalid type: integer `0`, expected a boolean");
}

TEST(SaveSettingsInputRecord, ArrayFormNeedsAllTen) {
  // Every length below ten names itself. Unlike the list fields of ImageGenerationInput, no
  // position here, apiKey included, takes a default when the array ends at it.
  const std::string e = "struct SaveSettingsInput with 10 elements";
  std::vector<std::string> expected;
  for (std::size_t n = 0; n < 10; ++n) expected.push_back(short_by(n, e));
  expected.push_back("");
  expected.push_back("invalid length 11, " + kTooLong);
  expect_array_lengths<SaveSettingsInput>(parse_json(R"(["u",null,"im","vm","",30,0,600,true,true])"), expected);
  // saveRawParams is the last of the ten fields. Keys that the settings file may carry are not
  // fields of this record.
  EXPECT_EQ(find_field<SaveSettingsInput>("saveRawParams"), 9u);
  EXPECT_FALSE(find_field<SaveSettingsInput>("schemaVersion").has_value());
}

// ---------------------------------------------------------------------------
// TestConnectionInput

TEST(TestConnectionInputRecord, Forms) {
  // An empty URL is accepted, and an absent apiKey reads as no key.
  auto empty_url = read_from_value<TestConnectionInput>(parse_json(R"({"apiBaseUrl":""})"));
  ASSERT_TRUE(empty_url.ok()) << empty_url.error().message();
  EXPECT_EQ(*empty_url, (TestConnectionInput{"", std::nullopt}));
  // In the array form the key keeps its spaces.
  auto from_array = read_from_value<TestConnectionInput>(parse_json(R"(["https://x/v1"," k "])"));
  ASSERT_TRUE(from_array.ok()) << from_array.error().message();
  EXPECT_EQ(*from_array, (TestConnectionInput{"https://x/v1", " k "}));

  const std::string e = "struct TestConnectionInput with 2 elements";
  // The array form wants both elements, even though apiKey is optional in the object form.
  expect_failures<TestConnectionInput>({
      {R"({})", "missing field `apiBaseUrl`"},
      {R"({"apiKey":"k"})", "missing field `apiBaseUrl`"},
      {R"({"apiBaseUrl":null})", "invalid type: null, expected a string"},
      {R"([])", short_by(0, e)},
      {R"(["u"])", short_by(1, e)},
      {R"(["u",null,null])", "invalid length 3, " + kTooLong},
      {R"(5)", "invalid type: integer `5`, expected struct TestConnectionInput"},
  });
}

// ---------------------------------------------------------------------------
// PollVideoTaskInput

TEST(PollVideoTaskInputRecord, JobAsObjectOrArray) {
  // The job is nested as an object under "job".
  auto from_object = read_from_value<PollVideoTaskInput>(parse_json(std::string(R"({"job":)") + kJob + "}"));
  ASSERT_TRUE(from_object.ok()) << from_object.error().message();
  EXPECT_EQ(from_object->job.tavikTaskId, "task-1");
  EXPECT_EQ(from_object->job.progress, 12.5);

  // The same job as a seventeen-element array under "job" reads to an equal record.
  Value wrapped = Value::object();
  wrapped["job"] = job_as_array();
  auto from_job_array = read_from_value<PollVideoTaskInput>(wrapped);
  ASSERT_TRUE(from_job_array.ok()) << from_job_array.error().message();
  EXPECT_EQ(*from_job_array, *from_object);

  // A one-element outer array is the record itself in array form, and its single element is the
  // job.
  Value outer = Value::array();
  outer.push_back(parse_json(kJob));
  auto from_outer_array = read_from_value<PollVideoTaskInput>(outer);
  ASSERT_TRUE(from_outer_array.ok()) << from_outer_array.error().message();
  EXPECT_EQ(*from_outer_array, *from_object);
}

TEST(PollVideoTaskInputRecord, Failures) {
  // Two elements for a one-field record.
  Value one_too_many = Value::array();
  one_too_many.push_back(parse_json(kJob));
  one_too_many.push_back(nullptr);
  // Dropping the last of the seventeen job values leaves the nested job one element short.
  Value job_sixteen = job_as_array();
  job_sixteen.erase(16);
  Value short_job = Value::object();
  short_job["job"] = job_sixteen;

  // Errors inside the nested job are reported with the GenerationJob expectation, not that of the
  // outer record.
  const std::pair<Value, std::string> cases[] = {
      {parse_json(R"({"job":null})"), "invalid type: null, expected struct GenerationJob"},
      {parse_json(R"({"job":"j1"})"), "invalid type: string \"j1\", expected struct GenerationJob"},
      {parse_json(R"({})"), "missing field `job`"},
      {parse_json(R"({"Job":{}})"), "missing field `job`"},
      {parse_json(R"({"job":{}})"), "missing field `id`"},
      {short_job, "invalid length 16, expected struct GenerationJob with 17 elements"},
      // A one-field record is described in the singular.
      {Value::array(), "invalid length 0, expected struct PollVideoTaskInput with 1 element"},
      {one_too_many, "invalid length 2, " + kTooLong},
      {parse_json(R"([null])"), "invalid type: null, expected struct GenerationJob"},
      {Value(), "invalid type: null, expected struct PollVideoTaskInput"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input.dump());
    EXPECT_EQ(value_failure<PollVideoTaskInput>(input), message);
  }

  // Text goes through the same reader; its messages carry the position.
  auto empty_text = read_from_text<PollVideoTaskInput>(" [ ] ");
  ASSERT_FALSE(empty_text.ok());
  EXPECT_EQ(empty_text.error().reason, "invalid length 0, expected struct PollVideoTaskInput with 1 element");
  // A failure read from text also carries its line, which is nonzero here.
  EXPECT_NE(empty_text.error().line, 0u);
  // From text, a second element is reported as "trailing characters", whereas the value reader
  // reports the same shape as one too many elements.
  auto two_text = read_from_text<PollVideoTaskInput>(std::string("[") + kJob + ",1]");
  ASSERT_FALSE(two_text.ok());
  EXPECT_EQ(two_text.error().reason, "trailing characters");
  auto one_text = read_from_text<PollVideoTaskInput>(std::string("[") + kJob + "]");
  ASSERT_TRUE(one_text.ok()) << one_text.error().message();
  // An unknown key before "job" is skipped, even when its value is an array.
  auto object_text = read_from_text<PollVideoTaskInput>(std::string(R"({"x":[1],"job":)") + kJob + "}");
  ASSERT_TRUE(object_text.ok()) << object_text.error().message();
  EXPECT_EQ(object_text->job, one_text->job);
}

// ---------------------------------------------------------------------------
// VideoTaskStatusInput

TEST(VideoTaskStatusInputRecord, Forms) {
  // Leaving out job, setting it to null, and using a null second array element all read as no job.
  for (const char* text : {R"({"taskId":"t"})", R"({"taskId":"t","job":null})", R"(["t",null])"}) {
    SCOPED_TRACE(text);
    auto r = read_from_value<VideoTaskStatusInput>(parse_json(text));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->taskId, "t");
    EXPECT_FALSE(r->job.has_value());
  }
  auto empty_id = read_from_value<VideoTaskStatusInput>(parse_json(R"({"taskId":""})"));
  // An empty task id is accepted at reading.
  ASSERT_TRUE(empty_id.ok());
  EXPECT_EQ(empty_id->taskId, "");

  auto with_job =
      read_from_value<VideoTaskStatusInput>(parse_json(std::string(R"({"taskId":"t","job":)") + kJob + "}"));
  ASSERT_TRUE(with_job.ok()) << with_job.error().message();
  ASSERT_TRUE(with_job->job.has_value());
  EXPECT_EQ(with_job->job->id, "j1");

  const std::string e = "struct VideoTaskStatusInput with 2 elements";
  // The array form needs both elements even though job is optional, so ["t"] falls one short.
  expect_failures<VideoTaskStatusInput>({
      {std::string(R"({"job":)") + kJob + "}", "missing field `taskId`"},
      {R"({"taskId":null})", "invalid type: null, expected a string"},
      {R"({"taskId":"t","job":"j1"})", "invalid type: string \"j1\", expected struct GenerationJob"},
      {R"({"taskId":"t","job":[]})", "invalid length 0, expected struct GenerationJob with 17 elements"},
      {R"([])", short_by(0, e)},
      {R"(["t"])", short_by(1, e)},
      {R"(["t",null,null])", "invalid length 3, " + kTooLong},
  });
}

// ---------------------------------------------------------------------------
// Through the shell's argument reader

template <class T>
std::string input_rejection(const std::string& command, Value payload) {
  // Builds a call whose responder discards its answer, then reads the "input" argument through
  // required_arg and returns either its error text or a marker showing the read succeeded.
  tavik::platform::Invocation call{command, std::move(payload), tavik::platform::Responder([](auto) {})};
  auto r = tavik::required_arg<T>(call, "input");
  return r.ok() ? "<read succeeded>" : r.error();
}

TEST(CommandInputRecords, ShellRejectsUnreadableInput) {
  struct Case {
    const char* command;
    const char* record;
    std::string (*reject)(const std::string&, Value);
  };
  // Each command is paired with the record it reads, so the expected messages can name that
  // record.
  const Case cases[] = {
      {"generate_image", "ImageGenerationInput", &input_rejection<ImageGenerationInput>},
      {"create_video_task", "VideoGenerationInput", &input_rejection<VideoGenerationInput>},
      {"save_settings", "SaveSettingsInput", &input_rejection<SaveSettingsInput>},
      {"test_tavik_connection", "TestConnectionInput", &input_rejection<TestConnectionInput>},
      {"poll_video_task", "PollVideoTaskInput", &input_rejection<PollVideoTaskInput>},
      {"get_video_task_status", "VideoTaskStatusInput", &input_rejection<VideoTaskStatusInput>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // required_arg puts this prefix before the record's own message.
    const std::string frame = std::string("invalid args `input` for command `") + c.command + "`: ";
    Value with_string = Value::object();
    with_string["input"] = "x";
    // A string input fails with the record's type expectation, inside the frame.
    EXPECT_EQ(c.reject(c.command, with_string), frame + "invalid type: string \"x\", expected struct " + c.record);
    Value without = Value::object();
    // Key matching is exact, so "Input" does not count and the call reports the required key as
    // missing.
    without["Input"] = Value::object();
    EXPECT_EQ(c.reject(c.command, without), frame + "command " + c.command + " missing required key input");
  }
}

}  // namespace
