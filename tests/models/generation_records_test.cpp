/*
 * Tests the JSON reading and writing of the GenerationInput, GenerationOutput and GenerationJob
 * records. Each record is expected to be written with every key in declaration order, with absent
 * optionals as null. Reading accepts either an object keyed by field name or an array in field
 * order. The tests pin the exact failure messages for missing keys, wrong types, out-of-range
 * integers and wrong array lengths. When several object keys are wrong, the one first in byte
 * order is the one reported. Helpers parse test text, build the 17-element array form of a job,
 * and return the failure message of a value read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "models/generation_input.hpp"
#include "models/generation_job.hpp"
#include "models/generation_output.hpp"
#include "support/json_test_helpers.hpp"

using namespace tavik::models;
using tavik::json::read_from_value;
using tavik::json::to_text;
using tavik::json::Value;
using tavik::testing::job_array_of;
using tavik::testing::parse_json;
using tavik::testing::value_failure;

namespace {

// An array of n elements whose values fit the fields of GenerationInput at
// their positions, so that only the length can fail.
Value input_array(std::size_t n) {
  Value a = Value::array();
  for (std::size_t i = 0; i < n; ++i) {
    // Position 0 is prompt and needs a string, positions 4 and 5 are the two lists and need
    // arrays, and the rest take null; for example n=6 gives ["p",null,null,null,[],[]].
    if (i == 0)
      a.push_back("p");
    else if (i == 4 || i == 5)
      a.push_back(Value::array());
    else
      a.push_back(nullptr);
  }
  return a;
}

// Optional scalars are written as null and the two lists as empty arrays, so a prompt-only input
// still yields all twelve keys.
constexpr const char* kPromptOnlyInput =
    R"({"prompt":"a cat","negativePrompt":null,"imageUrl":null,"localImagePath":null,"imageUrls":[],)"
    R"("localImagePaths":[],"size":null,"width":null,"height":null,"numFrames":null,"frameRate":null,"seed":null})";

// ---------------------------------------------------------------------------
// GenerationInput

TEST(GenerationInputRecord, PromptOnlyIsWrittenWithEveryKey) {
  GenerationInput input;
  input.prompt = "a cat";
  EXPECT_EQ(to_text(input), kPromptOnlyInput);

  // The object form needs only prompt; every other field takes its default.
  auto from_object = read_from_value<GenerationInput>(parse_json(R"({"prompt":"a cat"})"));
  ASSERT_TRUE(from_object.ok()) << from_object.error().message();
  EXPECT_EQ(*from_object, input);
  EXPECT_EQ(to_text(*from_object), kPromptOnlyInput);

  // The array form here spells out all twelve positions.
  auto from_array =
      read_from_value<GenerationInput>(parse_json(R"(["a cat",null,null,null,[],[],null,null,null,null,null,null])"));
  ASSERT_TRUE(from_array.ok()) << from_array.error().message();
  EXPECT_EQ(*from_array, input);
}

TEST(GenerationInputRecord, EveryFieldRoundTripsAtItsLimits) {
  // The limits covered are width at the u32 maximum, height 0, seed at the i64 minimum, an empty
  // prompt and an empty list element; the keys are already in declaration order, so the written
  // text must match byte for byte.
  const std::string text =
      R"({"prompt":"","negativePrompt":"blur","imageUrl":"https://x/a.png","localImagePath":"C:\\in\\a.png",)"
      R"("imageUrls":["u1",""],"localImagePaths":["p1"],"size":"1024x1024","width":4294967295,"height":0,)"
      R"("numFrames":121,"frameRate":24,"seed":-9223372036854775808})";
  auto r = generation_input_from_json_text(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->prompt, "");
  EXPECT_EQ(r->width, 4294967295u);
  EXPECT_EQ(r->height, 0u);
  EXPECT_EQ(r->seed, INT64_MIN);
  EXPECT_EQ(r->imageUrls, (std::vector<std::string>{"u1", ""}));
  EXPECT_EQ(to_text(*r), text);

  // Seeds at -1 and at the i64 maximum must also survive writing unchanged.
  for (const char* seed : {"-1", "9223372036854775807"}) {
    auto s = generation_input_from_json_text(std::string(R"({"prompt":"p","seed":)") + seed + "}");
    ASSERT_TRUE(s.ok()) << seed;
    EXPECT_NE(to_text(*s).find(std::string(R"("seed":)") + seed + "}"), std::string::npos);
  }
}

// Pairs one JSON input with the message expected when it is read from a parsed value.
struct InputFailure {
  std::string input;
  std::string message;  // from a JSON value, so without a position
};

TEST(GenerationInputRecord, FieldFailures) {
  // Key matching is case-sensitive, integers are checked against the field's range (4294967296 is
  // one past the u32 maximum), and floats are rejected even when whole, with 1e3 shown as 1000.0.
  const InputFailure cases[] = {
      {R"({"negativePrompt":"n","imageUrl":"u","localImagePath":"l","imageUrls":[],"localImagePaths":[],)"
       R"("size":"s","width":1,"height":1,"numFrames":1,"frameRate":1,"seed":1})",
       "missing field `prompt`"},
      {R"({"Prompt":"p"})", "missing field `prompt`"},
      {R"({"prompt":null})", "invalid type: null, expected a string"},
      {R"({"prompt":"p","imageUrls":null})", "invalid type: null, expected a sequence"},
      {R"({"prompt":"p","localImagePaths":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"prompt":"p","size":5})", "invalid type: integer `5`, expected a string"},
      {R"({"prompt":"p","width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"prompt":"p","height":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"prompt":"p","numFrames":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"prompt":"p","frameRate":720.0})", "invalid type: floating point `720.0`, expected u32"},
      {R"({"prompt":"p","width":"720"})", "invalid type: string \"720\", expected u32"},
      {R"({"prompt":"p","seed":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"prompt":"p","seed":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      // Keys are read in byte order: height fails before width.
      {R"({"prompt":"p","width":-1,"height":-2})", "invalid value: integer `-2`, expected u32"},
      {R"("a cat")", "invalid type: string \"a cat\", expected struct GenerationInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(value_failure<GenerationInput>(parse_json(c.input)), c.message);
  }
  // An integer beyond the 64-bit range is a float by then.
  const std::string huge = value_failure<GenerationInput>(parse_json(R"({"prompt":"p","seed":18446744073709551616})"));
  // rfind at position 0 is a prefix test, so only the start and end of the message are pinned, not
  // the float's digits.
  EXPECT_EQ(huge.rfind("invalid type: floating point `", 0), 0u) << huge;
  EXPECT_NE(huge.find("`, expected i64"), std::string::npos) << huge;
}

TEST(GenerationInputRecord, ArrayFormLengths) {
  const std::string expectation = ", expected struct GenerationInput with 12 elements";
  // The two lists may be left out of a short array; the count then names the
  // field after them.
  const std::pair<std::size_t, std::string> cases[] = {
      {0, "invalid length 0" + expectation},   {3, "invalid length 3" + expectation},
      {4, "invalid length 6" + expectation},   {5, "invalid length 6" + expectation},
      {6, "invalid length 6" + expectation},   {7, "invalid length 7" + expectation},
      {11, "invalid length 11" + expectation}, {13, "invalid length 13, expected fewer elements in array"},
  };
  // For example, n=5 has imageUrls but lacks localImagePaths and still reports 6, the same as n=4
  // and n=6; n=13 gets the "fewer elements" message instead of the struct count.
  for (const auto& [n, message] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(value_failure<GenerationInput>(input_array(n)), message);
  }
  // Exactly twelve elements is the only length among these that reads.
  EXPECT_TRUE(read_from_value<GenerationInput>(input_array(12)).ok());

  // From text (the input_json column) the same counts, with a position; more
  // elements stop at the first extra one.
  auto four = generation_input_from_json_text(R"(["p",null,null,null])");
  ASSERT_FALSE(four.ok());
  EXPECT_EQ(four.error().reason, "invalid length 6" + expectation);
  // Thirteen elements from text fail at the extra 1 with "trailing characters", unlike the value
  // reader's length message.
  auto thirteen = generation_input_from_json_text(R"(["p",null,null,null,[],[],null,null,null,null,null,null,1])");
  ASSERT_FALSE(thirteen.ok());
  EXPECT_EQ(thirteen.error().reason, "trailing characters");
}

TEST(GenerationInputRecord, TextMayEndInWhitespaceOnly) {
  // Space, tab, CR and LF are accepted both before and after the value.
  auto ok = generation_input_from_json_text(std::string(" \t{\"prompt\":\"p\"} \r\n\t "));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->prompt, "p");
  // A form feed counts as a trailing character rather than whitespace, and so does a second JSON
  // value or a stray comma.
  for (const char* tail : {"x", ",", "{}", "\f"}) {
    SCOPED_TRACE(tail);
    auto bad = generation_input_from_json_text(std::string(R"({"prompt":"p"} )") + tail);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().reason, "trailing characters");
  }
}

// ---------------------------------------------------------------------------
// GenerationOutput

constexpr const char* kMinimalOutput =
    R"({"id":"o1","jobId":"j1","outputType":"image","remoteUrl":null,"localPath":null,"thumbnailPath":null,)"
    R"("metadata":null,"createdAt":"2024-05-01T10:00:00.123+00:00"})";

// The keys are given out of order; the written text must still follow declaration order, with the
// four optionals written as null.
TEST(GenerationOutputRecord, RequiredKeysOnlyAreWrittenWithEveryKey) {
  auto r = read_from_value<GenerationOutput>(
      parse_json(R"({"createdAt":"2024-05-01T10:00:00.123+00:00","outputType":"image","jobId":"j1","id":"o1"})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->remoteUrl || r->localPath || r->thumbnailPath || r->metadata);
  EXPECT_EQ(to_text(*r), kMinimalOutput);
}

TEST(GenerationOutputRecord, MetadataIsAnyValueWrittenInKeyOrder) {
  // metadata takes any JSON value, only null reads as absent, and object keys come out sorted, so
  // "b64Json" is written before "mimeType".
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"{}", "{}"},
      {"5", "5"},
      {"false", "false"},
      {R"({"mimeType":"image/png","b64Json":"iVBO"})", R"({"b64Json":"iVBO","mimeType":"image/png"})"},
  };
  for (const auto& [given, written] : cases) {
    SCOPED_TRACE(given);
    Value v = parse_json(kMinimalOutput);
    v["metadata"] = parse_json(given);
    auto r = read_from_value<GenerationOutput>(v);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->metadata.has_value(), std::string(given) != "null");
    const std::string text = to_text(*r);
    // The search also pins metadata's place, directly before createdAt.
    EXPECT_NE(text.find(std::string(R"("metadata":)") + written + R"(,"createdAt")"), std::string::npos) << text;
  }
}

TEST(GenerationOutputRecord, ReadFailures) {
  // outputType accepts only the lowercase "image" and "video"; null reports "expected string or
  // map", which matches the map form used further down. The array form needs exactly 8 elements.
  const InputFailure cases[] = {
      {R"({"id":"o","outputType":"image"})", "missing field `jobId`"},
      {R"({"id":1,"jobId":"j","outputType":"image","createdAt":2})", "invalid type: integer `2`, expected a string"},
      {R"({"id":"o","jobId":"j","outputType":"Video","createdAt":"t"})",
       "unknown variant `Video`, expected `image` or `video`"},
      {R"({"id":"o","jobId":"j","outputType":null,"createdAt":"t"})", "invalid type: null, expected string or map"},
      {R"({"id":"o","jobId":"j","outputType":"video","remoteUrl":7,"createdAt":"t"})",
       "invalid type: integer `7`, expected a string"},
      {R"(["o","j","image",null,null,null,null])",
       "invalid length 7, expected struct GenerationOutput with 8 elements"},
      {R"(["o","j","image",null,null,null,null,"t",null])", "invalid length 9, expected fewer elements in array"},
      // Elements before the shortfall are read first.
      {R"(["o","j","movie"])", "unknown variant `movie`, expected `image` or `video`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(value_failure<GenerationOutput>(parse_json(c.input)), c.message);
  }
  // outputType in map form, {"image":null}, reads like the plain string and writes back the same
  // minimal output.
  auto array_form = read_from_value<GenerationOutput>(
      parse_json(R"(["o1","j1",{"image":null},null,null,null,null,"2024-05-01T10:00:00.123+00:00"])"));
  ASSERT_TRUE(array_form.ok()) << array_form.error().message();
  EXPECT_EQ(to_text(*array_form), kMinimalOutput);
}

TEST(GenerationOutputRecord, ListReading) {
  // An empty list reads and writes as "[]".
  auto empty = read_from_value<std::vector<GenerationOutput>>(Value::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(to_text(*empty), "[]");

  // One list may mix object-form and array-form elements.
  auto mixed = read_from_value<std::vector<GenerationOutput>>(
      parse_json(std::string("[") + kMinimalOutput + R"(,["o2","j1","video",null,"v.mp4",null,null,"t"]])"));
  ASSERT_TRUE(mixed.ok()) << mixed.error().message();
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0].id, "o1");
  EXPECT_EQ((*mixed)[1].localPath, "v.mp4");

  // Each element must be an object or an array; a bare string or integer fails with the element
  // struct's message.
  const std::pair<const char*, const char*> failures[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"(["o"])", "invalid type: string \"o\", expected struct GenerationOutput"},
      {"[3]", "invalid type: integer `3`, expected struct GenerationOutput"},
  };
  for (const auto& [given, message] : failures) {
    SCOPED_TRACE(given);
    auto r = read_from_value<std::vector<GenerationOutput>>(parse_json(given));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), message);
  }
}

// ---------------------------------------------------------------------------
// GenerationJob

constexpr const char* kNewImageJob =
    R"({"id":"5b2c8a4e-0d7f-4c1e-9a3b-2f6e8d1c0a9b","mode":"text-to-image","provider":"tavik-ai",)"
    R"("model":"tavik-image-2.1-flash","input":{"prompt":"a cat","negativePrompt":null,"imageUrl":null,)"
    R"("localImagePath":null,"imageUrls":[],"localImagePaths":[],"size":"1024x1024","width":null,"height":null,)"
    R"("numFrames":null,"frameRate":null,"seed":null},"tavikTaskId":null,"status":"running","syncStatus":null,)"
    R"("syncStartedAt":null,"lastSyncedAt":null,"syncMessage":null,"progress":0.0,"outputs":[],"error":null,)"
    R"("rawResponse":null,"createdAt":"2024-05-01T10:00:00+00:00","updatedAt":"2024-05-01T10:00:00+00:00"})";

// Builds the job that kNewImageJob describes; every field not set here keeps its default.
GenerationJob new_image_job() {
  GenerationJob job;
  job.id = "5b2c8a4e-0d7f-4c1e-9a3b-2f6e8d1c0a9b";
  job.mode = GenerationMode::TextToImage;
  job.provider = "tavik-ai";
  job.model = "tavik-image-2.1-flash";
  job.input.prompt = "a cat";
  job.input.size = "1024x1024";
  job.status = GenerationStatus::Running;
  job.progress = 0.0;
  job.createdAt = "2024-05-01T10:00:00+00:00";
  job.updatedAt = job.createdAt;
  return job;
}

TEST(GenerationJobRecord, NewImageJobIsWrittenWithNullsInDeclarationOrder) {
  const GenerationJob job = new_image_job();
  // Writing the same job a second time must give the same text.
  EXPECT_EQ(to_text(job), kNewImageJob);
  EXPECT_EQ(to_text(job), kNewImageJob);
  // Reading the written text back must give a job equal to the one built.
  auto back = read_from_value<GenerationJob>(parse_json(kNewImageJob));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, job);
}

TEST(GenerationJobRecord, ArrayFormOf17ReadsLikeTheObject) {
  Value object = parse_json(kNewImageJob);
  // "paused" reads as VideoSyncStatus::Paused, and the error object fills position 13 in the array
  // form.
  object["syncStatus"] = "paused";
  object["error"] = parse_json(R"({"code":"task_failed","message":"失败","detail":null})");
  Value array = job_array_of(object);
  auto from_array = read_from_value<GenerationJob>(array);
  ASSERT_TRUE(from_array.ok()) << from_array.error().message();
  auto from_object = read_from_value<GenerationJob>(object);
  ASSERT_TRUE(from_object.ok());
  EXPECT_EQ(*from_array, *from_object);
  EXPECT_EQ(from_array->syncStatus, VideoSyncStatus::Paused);

  // One element short or one over fails with the same message shapes as the other records.
  Value sixteen = array;
  sixteen.erase(sixteen.size() - 1);
  EXPECT_EQ(value_failure<GenerationJob>(sixteen), "invalid length 16, expected struct GenerationJob with 17 elements");
  Value eighteen = array;
  eighteen.push_back(nullptr);
  EXPECT_EQ(value_failure<GenerationJob>(eighteen), "invalid length 18, expected fewer elements in array");
  EXPECT_EQ(value_failure<GenerationJob>(Value::array()),
            "invalid length 0, expected struct GenerationJob with 17 elements");
  // The error element may itself be an array, but never a string.
  Value error_array = array;
  // Position 13 holds error, which takes the three-element array form of GenerationError.
  error_array[13] = parse_json(R"([null,"m",null])");
  EXPECT_TRUE(read_from_value<GenerationJob>(error_array).ok());
  error_array[13] = "boom";
  EXPECT_EQ(value_failure<GenerationJob>(error_array),
            "invalid type: string \"boom\", expected struct GenerationError");
}

// Names one edit to a fresh copy of kNewImageJob and the message expected when the result is read.
struct JobCase {
  const char* name;
  std::function<void(Value&)> change;
  std::string message;  // empty: the read succeeds
};

TEST(GenerationJobRecord, ObjectFormFieldRules) {
  // The cases check that each required key must be present and of the right type, that snake_case
  // or capitalized keys are no aliases, and that optional keys may be null or missing.
  const JobCase cases[] = {
      {"outputs missing", [](Value& v) { v.erase("outputs"); }, "missing field `outputs`"},
      {"outputs null", [](Value& v) { v["outputs"] = nullptr; }, "invalid type: null, expected a sequence"},
      {"id and updatedAt missing",
       [](Value& v) {
         // Only id is reported, because it sorts before updatedAt.
         v.erase("id");
         v.erase("updatedAt");
       },
       "missing field `id`"},
      {"two wrong types: byte order decides",
       [](Value& v) {
         // createdAt sorts before id, so its wrong type is the one reported.
         v["id"] = 1;
         v["createdAt"] = 2;
       },
       "invalid type: integer `2`, expected a string"},
      {"progress text", [](Value& v) { v["progress"] = "50"; }, "invalid type: string \"50\", expected f64"},
      {"status null", [](Value& v) { v["status"] = nullptr; }, "invalid type: null, expected string or map"},
      {"mode number", [](Value& v) { v["mode"] = 3; }, "invalid type: integer `3`, expected string or map"},
      {"input string", [](Value& v) { v["input"] = "a cat"; },
       "invalid type: string \"a cat\", expected struct GenerationInput"},
      {"input array of 4", [](Value& v) { v["input"] = parse_json(R"(["p",null,null,null])"); },
       "invalid length 6, expected struct GenerationInput with 12 elements"},
      {"column name as key",
       [](Value& v) {
         v.erase("model");
         // Neither the snake_case column name nor a capitalized key stands in for model.
         v["tavik_task_id"] = "t1";
         v["Model"] = "m";
       },
       "missing field `model`"},
      {"syncStatus null", [](Value& v) { v["syncStatus"] = nullptr; }, ""},
      {"optional keys missing",
       [](Value& v) {
         // progress is among the keys that may be missing as well as the nullable ones.
         for (const char* k : {"tavikTaskId", "syncStatus", "syncStartedAt", "lastSyncedAt", "syncMessage", "progress",
                               "error", "rawResponse"}) {
           v.erase(k);
         }
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = parse_json(kNewImageJob);
    c.change(v);
    // An empty message means the read must succeed.
    if (c.message.empty()) {
      auto r = read_from_value<GenerationJob>(v);
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      EXPECT_EQ(value_failure<GenerationJob>(v), c.message);
    }
  }
  EXPECT_EQ(value_failure<GenerationJob>(Value("job")), "invalid type: string \"job\", expected struct GenerationJob");
}

TEST(GenerationJobRecord, ProgressAndRawResponseForms) {
  Value v = parse_json(kNewImageJob);
  // An integer progress is read as f64 and written back as 50.0.
  v["progress"] = 50;
  // rawResponse keys are sorted at every depth on write: "a" before "z" at the top, and "a" before
  // "b" in the nested object.
  v["rawResponse"] = parse_json(R"({"z":[1,{"b":true,"a":null}],"a":"x"})");
  // Unknown keys, the snake_case column name among them, are dropped rather than kept or rejected.
  v["tavik_task_id"] = "dropped";
  v["extra"] = parse_json("[1,2]");
  auto r = read_from_value<GenerationJob>(v);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->progress, 50.0);
  EXPECT_FALSE(r->tavikTaskId.has_value());
  const std::string text = to_text(*r);
  EXPECT_NE(text.find(R"("progress":50.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rawResponse":{"a":"x","z":[1,{"a":null,"b":true}]},)"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);

  // Progress is not range-checked, so a negative value reads as-is.
  v["progress"] = -3;
  EXPECT_EQ(read_from_value<GenerationJob>(v)->progress, -3.0);

  // rawResponse null reads as absent and is written null.
  v["rawResponse"] = nullptr;
  auto absent = read_from_value<GenerationJob>(v);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->rawResponse.has_value());
  EXPECT_NE(to_text(*absent).find(R"("rawResponse":null,)"), std::string::npos);

  GenerationJob job = new_image_job();
  // A NaN progress has no JSON number, so it is written as null.
  job.progress = std::nan("");
  EXPECT_NE(to_text(job).find(R"("progress":null,)"), std::string::npos);
}

TEST(GenerationJobRecord, OutputsKeepTheirOrder) {
  GenerationJob job = new_image_job();
  // The ids are added out of sorted order, so the round trip must keep insertion order and not
  // sort the outputs.
  for (const char* id : {"o3", "o1", "o2"}) {
    GenerationOutput o;
    o.id = id;
    o.jobId = job.id;
    o.outputType = GenerationOutputType::Video;
    o.createdAt = "t";
    job.outputs.push_back(o);
  }
  // AutoSyncing is written as the hyphenated "auto-syncing".
  job.syncStatus = VideoSyncStatus::AutoSyncing;
  auto back = read_from_value<GenerationJob>(parse_json(to_text(job)));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, job);
  EXPECT_NE(to_text(job).find(R"("syncStatus":"auto-syncing")"), std::string::npos);
}

}  // namespace
