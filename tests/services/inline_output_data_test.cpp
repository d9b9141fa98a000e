#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/base64.hpp"
#include "services/inline_output_data.hpp"
#include "services/job_construction.hpp"
#include "services/job_text_bound.hpp"

using namespace tavik;
using models::GenerationOutputType;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(InlineOutputData, OnlyAnOutputWithoutFileOrAddressThatHoldsTheTextIsInline) {
  const auto job = services::new_image_job({.model = "m", .prompt = "p"});
  auto inline_output = services::output_from_candidate(
      job.id, GenerationOutputType::Image, {.b64_json = std::string("QQ=="), .mime_type = "image/png"}, job.createdAt);
  ASSERT_NE(services::inline_output_data(inline_output), nullptr);
  EXPECT_EQ(*services::inline_output_data(inline_output), "QQ==");

  auto written = inline_output;
  written.localPath = "/out/images/a.png";
  auto addressed = inline_output;
  addressed.remoteUrl = "https://cdn.example/a.png";
  auto dropped = inline_output;
  services::drop_inline_output_data(dropped);
  auto of_an_address =
      services::output_from_candidate(job.id, GenerationOutputType::Image, {.url = "https://h/a.png"}, job.createdAt);
  for (const auto* output : {&written, &addressed, &dropped, &of_an_address}) {
    EXPECT_EQ(services::inline_output_data(*output), nullptr);
  }
  EXPECT_EQ(json::to_compact_text(*dropped.metadata), R"({"b64Json":null,"mimeType":"image/png"})");
}

TEST(InlineOutputData, DecodesWhatEncodersWriteAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},
      {"aGVs\r\nbG8=\n", "hello"},
      {" aG Vs\tbG8= ", "hello"},
      {"aGVsbG8h", "hello!"},
      {"", std::nullopt},
      {"====", std::nullopt},
      {"aGVsbG8-", std::nullopt},
      {"aGVsb", std::nullopt},
      {"not base64!", std::nullopt},
      {"data:image/png;base64,aGVsbG8=", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = services::decode_inline_output(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ(decoded.value(), bytes_of(*c.bytes));
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().code, "download_failed");
      EXPECT_EQ(decoded.error().message, services::kInvalidInlineOutputMessage);
      EXPECT_FALSE(decoded.error().detail);
    }
  }
}

// Only a whole picture of the four kinds (or a video of the three) is kept
// as one: text, other kinds and pictures cut short are refused.
TEST(InlineOutputData, TheExtensionFollowsTheDatasOwnSignatureAndOnlyAWholePictureHasOne) {
  struct Case {
    std::string name;
    std::string bytes;
    GenerationOutputType type;
    std::string extension;  // empty: refused
  };
  const auto I = GenerationOutputType::Image;
  const auto V = GenerationOutputType::Video;
  const std::string png_head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR0123456789abcCRC!", 33);
  const std::string png_end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::string png = png_head + png_end;
  const std::vector<Case> cases = {
      {"PNG", png, I, "png"},
      {"PNG with bytes after its end", png + "trail", I, "png"},
      {"PNG cut inside its end chunk", png.substr(0, png.size() - 3), I, ""},
      {"PNG cut after its first chunk", png_head, I, ""},
      {"PNG signature alone", "\x89PNG\r\n\x1a\n", I, ""},
      {"PNG whose chunk claims more than there is", std::string("\x89PNG\r\n\x1a\n\x7f\0\0\0IDAT", 16) + png_end, I,
       ""},
      {"PNG whose chunk length is beyond the format",
       std::string("\x89PNG\r\n\x1a\n\xff\xff\xff\xf0IDAT", 16) + png_end, I, ""},
      {"JPEG", "\xff\xd8\xff\xe0rest\xff\xd9", I, "jpg"},
      {"JPEG with zero padding", std::string("\xff\xd8\xff\xe0rest\xff\xd9\0\0", 12), I, "jpg"},
      {"JPEG cut short", "\xff\xd8\xff\xe0rest", I, ""},
      {"WebP", std::string("RIFF\x08\0\0\0WEBPVP8 ", 16), I, "webp"},
      {"WebP cut short", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), I, ""},
      {"GIF87a", "GIF87a....;", I, "gif"},
      {"GIF89a", "GIF89a....;", I, "gif"},
      {"GIF cut short", "GIF89a....", I, ""},
      {"GIF90a", "GIF90a....;", I, ""},
      {"WAVE", std::string("RIFF\x04\0\0\0WAVE", 12), I, ""},
      {"text", "text", I, ""},
      {"an HTML page", "<!doctype html><title>expired</title>", I, ""},
      {"MP4",
       std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       V, "mp4"},
      {"QuickTime",
       std::string("\0\0\0\x14"
                   "ftypqt  ",
                   12),
       V, "mov"},
      {"WebM", "\x1a\x45\xdf\xa3....", V, "webm"},
      {"a PNG as a video", png, V, ""},
      {"text as a video", "not a video at all", V, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto named = services::inline_output_extension(bytes_of(c.bytes), c.type);
    if (!c.extension.empty()) {
      ASSERT_TRUE(named) << named.error().message;
      EXPECT_EQ(named.value(), c.extension);
      continue;
    }
    ASSERT_FALSE(named) << named.value();
    EXPECT_EQ(named.error().code, "download_failed");
    EXPECT_EQ(named.error().message,
              c.type == V ? services::kInlineNotVideoMessage : services::kInlineNotPictureMessage);
    EXPECT_FALSE(named.error().detail);
  }
}

// The bound of a stored job cuts every text from the service but the one
// that is a picture's only copy.
TEST(InlineOutputData, TheJobBoundKeepsTheInlineTextWhole) {
  auto job = services::new_image_job({.model = "m", .prompt = "p"});
  const std::string picture = platform::base64_encode(std::string(services::kMaxJobTextBytes * 3, 'p'));
  job.outputs.push_back(services::output_from_candidate(
      job.id, GenerationOutputType::Image, {.b64_json = picture, .mime_type = "image/png"}, job.createdAt));
  json::Value odd = json::Value::object();
  odd["b64Json"] = json::Value::array({std::string(services::kMaxJobTextBytes * 2, 'x')});
  job.outputs.push_back(job.outputs[0]);
  job.outputs[1].metadata = odd;
  // Sent with an address too, the text is a second copy of what is downloaded.
  job.outputs.push_back(services::output_from_candidate(
      job.id, GenerationOutputType::Image,
      {.url = "https://cdn.tavik.example/p.png", .b64_json = picture, .mime_type = "image/png"}, job.createdAt));
  services::bound_job_texts(job);
  EXPECT_EQ((*job.outputs[0].metadata)["b64Json"], picture);
  EXPECT_EQ((*job.outputs[0].metadata)["mimeType"], "image/png");
  // Anything else there is cut as every text is.
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE((*job.outputs[i].metadata)["b64Json"].is_string());
    EXPECT_LE((*job.outputs[i].metadata)["b64Json"].get_ref<const std::string&>().size(), services::kMaxJobTextBytes);
  }
}

}  // namespace
