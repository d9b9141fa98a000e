/*
 * Checks the payload helpers against fixed inputs, comparing compact JSON text or looked-up
 * values. Image and video request bodies are built from input records. Text and number lookups
 * walk parsed JSON by a list of keys, and output types are inferred from file extensions. Output
 * candidates are both extracted read-only and taken in place, with inline base64 swapped for text
 * the caller makes. Expected bodies list keys alphabetically, so each comparison depends on the
 * serializer's key order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_record.hpp"
#include "services/tavik_api_payloads.hpp"
#include "support/json_test_helpers.hpp"

namespace tavik::services {
namespace {

using models::GenerationOutputType;
using testing::parse_json;

// Sets only model and prompt, so each row below has to set every other field it tests.
models::ImageGenerationInput image_input() {
  models::ImageGenerationInput input;
  input.model = "m";
  input.prompt = "p";
  return input;
}

TEST(TavikApiPayloadsTest, ImageBodies) {
  struct Row {
    std::string label;
    models::ImageGenerationInput input;
    std::string body;
  };
  std::vector<Row> rows;
  {
    // Model and prompt are trimmed, including the ideographic space U+3000 and the newline. The
    // single image is trimmed and goes before the list entry. The local paths never reach the
    // body. Any image adds the img2img tag and an extra_body carrying response_format url.
    auto in = image_input();
    in.model = "  tavik-image ";
    in.prompt = "\u3000a cat\n";
    in.size = "1024x1024";
    in.negativePrompt = "blur";
    in.image = " https://x/a.png ";
    in.images = {"https://x/b.png"};
    in.n = 2;
    in.seed = -1;
    in.localImagePath = "/tmp/ignored.png";
    in.localImagePaths = {"/tmp/ignored2.png"};
    rows.push_back(
        {"every field; the single image comes first, trimmed", in,
         R"({"extra_body":{"image":["https://x/a.png","https://x/b.png"],"response_format":"url"},"model":"tavik-image","n":2,"negative_prompt":"blur","prompt":"a cat","seed":-1,"size":"1024x1024","tags":["img2img"]})"});
  }
  {
    auto in = image_input();
    // The trimmed single image equals the list's second entry, so the list stays a, b with no
    // duplicate and no move to the front.
    in.image = "https://x/b.png ";
    in.images = {"https://x/a.png", "https://x/b.png"};
    rows.push_back(
        {"the single image already listed keeps its place", in,
         R"({"extra_body":{"image":["https://x/a.png","https://x/b.png"],"response_format":"url"},"model":"m","prompt":"p","tags":["img2img"]})"});
  }
  {
    auto in = image_input();
    // The blank single image adds nothing. List entries keep their surrounding spaces, but the
    // wholly blank "" and "\t" are dropped.
    in.image = "   ";
    in.images = {" https://x/a.png ", "", "\t"};
    rows.push_back(
        {"a blank single image is ignored; list entries keep their blanks", in,
         R"({"extra_body":{"image":[" https://x/a.png "],"response_format":"url"},"model":"m","prompt":"p","tags":["img2img"]})"});
  }
  {
    auto in = image_input();
    // With no usable image, neither the tag nor extra_body appears. Blank size and prompt are left
    // out too, so only the model remains.
    in.images = {" ", ""};
    in.size = " ";
    in.prompt = " ";
    rows.push_back({"only blank images: no tags, no extra body; blank texts left out", in, R"({"model":"m"})"});
  }
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The input is moved into the builder, and row.input is not read again afterwards.
    EXPECT_EQ(json::to_compact_text(build_image_request_body(std::move(row.input))), row.body);
  }
}

// The video builder ignores the images list and sends frame count and frame rate as numbers.
TEST(TavikApiPayloadsTest, VideoBodies) {
  models::VideoGenerationInput minimal;
  minimal.model = "v";
  minimal.prompt = "p";
  minimal.numFrames = 81;
  minimal.frameRate = 16;
  minimal.images = {"https://x/ignored.png"};
  EXPECT_EQ(json::to_compact_text(build_video_request_body(minimal)),
            R"({"frame_rate":16,"model":"v","num_frames":81,"prompt":"p"})");

  models::VideoGenerationInput full = minimal;
  // The single image is trimmed and sent as one string, not a list, beside the optional width,
  // height, seed and negative prompt.
  full.image = " iVBORw0KGgo= ";
  full.negativePrompt = "n";
  full.width = 832;
  full.height = 480;
  full.seed = -7;
  EXPECT_EQ(
      json::to_compact_text(build_video_request_body(full)),
      R"({"frame_rate":16,"height":480,"image":"iVBORw0KGgo=","model":"v","negative_prompt":"n","num_frames":81,"prompt":"p","seed":-7,"width":832})");
}

// At each object, its own keys are tried in key-list order before any nested value. Nested values
// are then searched in the object's key order, so "a" is visited before "b" even though "b" is
// written first. Found strings come back trimmed.
TEST(TavikApiPayloadsTest, TextLookupsAreDepthFirstWithOwnKeysFirst) {
  struct Row {
    std::string label;
    std::string value;
    std::vector<std::string_view> keys;
    std::optional<std::string> found;
  };
  const std::vector<Row> rows = {
      {"a blank message and an error object: the inner message",
       R"({"message":"","error":{"message":" inner "}})",
       {"message", "error"},
       "inner"},
      {"the list order decides among one object's keys", R"({"detail":"d","message":"m"})", {"message", "detail"}, "m"},
      {"own keys beat nested ones", R"({"a":{"message":"deep"},"error":"top"})", {"message", "error"}, "top"},
      {"values are searched in key order, each to its full depth",
       R"({"b":{"message":"from b"},"a":[{"x":{"message":"from a"}}]})",
       {"message"},
       "from a"},
      {"the first array element with a text wins", R"([{"id":"first"},{"id":"second"}])", {"id"}, "first"},
      {"non-strings and blank strings are passed over", R"({"id":5,"x":{"id":" \u3000"},"y":{"id":"t"}})", {"id"}, "t"},
      {"a repeated key keeps its last value", R"({"id":"old","id":"new"})", {"id"}, "new"},
      {"nothing", R"({"a":[1,true,null]})", {"id"}, std::nullopt},
      {"not an object", R"("message")", {"message"}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // KeyList wraps the string_view list; the parsed value is a temporary that lives for the whole
    // call.
    EXPECT_EQ(find_text_by_keys(parse_json(row.value), KeyList(row.keys)), row.found);
  }
  // Only an object's own entries count for the first-text lookup.
  EXPECT_EQ(first_text_by_keys(parse_json(R"({"a":{"id":"x"}})"), {"id"}), std::nullopt);
  // "b" is blank and skipped, so the next key in list order gives " y ", which is trimmed to "y".
  EXPECT_EQ(first_text_by_keys(parse_json(R"({"b":" ","a":" y "})"), {"b", "a"}), "y");
}

// Only real JSON numbers count: "50" as a string is passed over for the nested 42. Within one
// object, "progress" is tried before "percent" because of the key-list order.
TEST(TavikApiPayloadsTest, NumberLookupsSkipNumericStrings) {
  struct Row {
    std::string value;
    std::optional<double> found;
  };
  const std::vector<Row> rows = {
      {R"({"progress":"50","data":{"progress":42}})", 42.0},
      {R"({"progress":12.5})", 12.5},
      {R"({"percent":7,"progress":3})", 3.0},  // list order within one object
      {R"([{"x":1},{"percent":-2}])", -2.0},
      {R"({"progress":null,"a":"9"})", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(find_number_by_keys(parse_json(row.value), {"progress", "percent"}), row.found);
  }
}

// Extensions match case-insensitively anywhere in the text, including a query string or a
// directory name such as ".movies". A match overrides the fallback, and text with no extension
// keeps it.
TEST(TavikApiPayloadsTest, OutputTypeFromExtensions) {
  struct Row {
    std::string text;
    GenerationOutputType fallback;
    GenerationOutputType type;
  };
  const std::vector<Row> rows = {
      {"https://x/a.MP4", GenerationOutputType::Image, GenerationOutputType::Video},
      {"https://x/a.png?format=.webm", GenerationOutputType::Image, GenerationOutputType::Video},
      {"https://x/.movies/a", GenerationOutputType::Image, GenerationOutputType::Video},
      {"https://x/a.JPEG", GenerationOutputType::Video, GenerationOutputType::Image},
      {"https://x/a", GenerationOutputType::Video, GenerationOutputType::Video},
      {"done", GenerationOutputType::Image, GenerationOutputType::Image},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(infer_output_type(row.text, row.fallback), row.type);
  }
}

// Builds an address-only candidate with no base64 data and no media type.
OutputCandidate url_candidate(std::string url, GenerationOutputType type) {
  return OutputCandidate{std::move(url), std::nullopt, std::nullopt, type};
}

// A value under an address key is taken trimmed and without a scheme check, as the "ok" row shows.
// The walk over every string needs an http or https scheme and a known extension. Base64 is always
// given image/png but the fallback type. In the ordering row, the webm address comes after the
// base64 entry, so it is found by the walk rather than as an address key.
TEST(TavikApiPayloadsTest, OutputCandidatesAreCollectedAndDeduplicated) {
  using T = GenerationOutputType;
  struct Row {
    std::string label;
    std::string answer;
    T fallback;
    std::vector<OutputCandidate> outputs;
  };
  const std::vector<Row> rows = {
      {"two addresses, each found twice, kept once in order",
       R"({"data":[{"url":"https://cdn/a.png"},{"url":"https://cdn/b.png"}]})",
       T::Image,
       {url_candidate("https://cdn/a.png", T::Image), url_candidate("https://cdn/b.png", T::Image)}},
      {"an address with a trailing blank: trimmed by key, untrimmed by the walk",
       R"({"url":"https://cdn/a.mp4 "})",
       T::Image,
       {url_candidate("https://cdn/a.mp4", T::Video), url_candidate("https://cdn/a.mp4 ", T::Video)}},
      {"a status word under an address key", R"({"result":"ok"})", T::Video, {url_candidate("ok", T::Video)}},
      {"base64 data is an image of the default type",
       R"({"data":[{"b64_json":" QUJD "}]})",
       T::Video,
       {OutputCandidate{std::nullopt, "QUJD", "image/png", T::Video}}},
      {"capitals keep their case and type the file",
       R"(["HTTPS://CDN/CLIP.MP4"])",
       T::Image,
       {url_candidate("HTTPS://CDN/CLIP.MP4", T::Video)}},
      {"strings need a scheme and an extension",
       R"({"a":"https://cdn/page","b":"cdn/a.png","c":"ftp://cdn/a.png","d":"http://cdn/x.gif"})",
       T::Video,
       {url_candidate("http://cdn/x.gif", T::Image)}},
      {"address keys in their order, then base64, then the walk",
       R"({"video_url":"https://v/1.webm","image_url":"https://i/1.png","base64":"Zm9v","z":["https://i/1.png"]})",
       T::Image,
       {url_candidate("https://i/1.png", T::Image), OutputCandidate{std::nullopt, "Zm9v", "image/png", T::Image},
        url_candidate("https://v/1.webm", T::Video)}},
      {"nothing in numbers, booleans or null", R"({"n":1,"b":true,"z":null})", T::Image, {}},
  };
  // Taken out of the answer, the same candidates, in the same order; the
  // answer keeps the stand-in in place of each inline text.
  const auto stand_in = [](const std::string& taken) { return "taken " + std::to_string(taken.size()); };
  // Each row runs twice: read-only on a fresh parse, then in place on a copy whose rewritten text
  // is checked.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(extract_remote_outputs(parse_json(row.answer), row.fallback), row.outputs);
    json::Value answer = parse_json(row.answer);
    EXPECT_EQ(take_remote_outputs(answer, row.fallback, stand_in), row.outputs);
    const std::string written = json::to_compact_text(answer);
    if (row.answer.find("b64_json") != std::string::npos || row.answer.find("base64") != std::string::npos) {
      // " QUJD " is trimmed before it reaches stand_in, so the size is 4 and the text becomes
      // "taken 4". "Zm9v" is also 4 long.
      EXPECT_NE(written.find(R"(":"taken 4")"), std::string::npos) << written;
      EXPECT_EQ(written.find("QUJD"), std::string::npos);
      EXPECT_EQ(written.find("Zm9v"), std::string::npos);
    } else {
      // With no inline data, taking leaves the answer exactly as parsed.
      EXPECT_EQ(written, json::to_compact_text(parse_json(row.answer)));
    }
  }
  // Before de-duplication each address of the first row is there twice.
  std::vector<OutputCandidate> all;
  // Collection does not de-duplicate, so the first row's two addresses, each found twice, give 4
  // entries.
  collect_output_candidates(parse_json(rows[0].answer), T::Image, all);
  EXPECT_EQ(all.size(), 4u);
}

}  // namespace
}  // namespace tavik::services
