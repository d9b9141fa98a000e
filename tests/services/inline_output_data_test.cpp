/*
 * Tests how output data sent as text in an output's metadata is recognised, decoded, named and
 * kept. An output counts as inline only while it has no file, no address and a text not yet
 * dropped. decode_inline_output accepts base64 or a base64 data URL. inline_output_extension names
 * the bytes only after walking them as a whole PNG, JPEG, WebP, GIF, MP4, QuickTime or WebM file.
 * The byte strings for these files are built by hand with the helpers below, so each case can
 * break one exact part of a file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/base64.hpp"
#include "services/inline_output_data.hpp"
#include "services/job_construction.hpp"
#include "services/job_text_bound.hpp"
#include "support/image_fixtures.hpp"

using namespace tavik;
using models::GenerationOutputType;

namespace {

// Copies each char to one byte, so text and bytes compare byte for byte.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Keeps only the low sixteen bits of n, high byte first, so it suits only lengths under 65536.
std::string big_endian_u16(std::size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n)}; }

// A JPEG segment: its marker and its length, which counts itself.
std::string jpeg_segment(char marker, const std::string& content) {
  // The length counts its own two bytes: four bytes of content give a length of 6, written as 00
  // 06.
  return std::string("\xff") + marker + big_endian_u16(content.size() + 2) + content;
}

// GIF data sub-blocks of at most 255 bytes each, closed by an empty one.
std::string gif_sub_blocks(const std::string& data) {
  // 600 bytes of data become blocks of 255, 255 and 90 bytes. Empty data gives only the closing
  // zero byte.
  std::string blocks;
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string piece = data.substr(at, 255);
    blocks += static_cast<char>(piece.size());
    blocks += piece;
  }
  return blocks + std::string(1, '\0');
}

// A GIF89a of `width` x 1 pixels, block by block: a global colour table of
// two colours, a looping extension, a comment, then one image per entry of
// `images` (its coded data, the first with a local colour table), then the
// trailer.
std::string gif_file(const std::vector<std::string>& images) {
  std::string gif = std::string("GIF89a\x04\0\x01\0\x80\0\0", 13) + std::string("\xff\xff\xff\0\0\0", 6);
  gif += "\x21\xff" + std::string("\x0bNETSCAPE2.0") + std::string("\x03\x01\0\0\0", 5);
  gif += "\x21\xfe" + gif_sub_blocks("made; for a test;");
  bool first = true;
  for (const std::string& data : images) {
    gif += std::string("\x21\xf9\x04\x04\x0a\0\0\0", 8);
    gif += std::string("\x2c\0\0\0\0\x04\0\x01\0", 9) + (first ? "\x81" : std::string(1, '\0'));
    // Only the first image carries a local colour table, and it is placed right after that image's
    // descriptor.
    if (first) gif += std::string("\0\0\0\xff\0\0\0\xff\0\0\0\xff", 12);
    gif += "\x02" + gif_sub_blocks(data);
    first = false;
  }
  // Every file ends with ';' as its trailer, including one with no image.
  return gif + ";";
}

// A JPEG from the image library whose metadata carries a thumbnail, itself a
// whole JPEG that ends in the end marker, as cameras write them. The thumbnail
// ends at `thumbnail_end`.
std::string jpeg_with_thumbnail(std::size_t& thumbnail_end) {
  const std::string picture = text_of(tavik::testing::jpeg_file(
      tavik::testing::pattern_image(48, 32, platform::PixelLayout{platform::ColorChannels::rgb, 8})));
  const std::string thumbnail = text_of(tavik::testing::jpeg_file(
      tavik::testing::pattern_image(12, 8, platform::PixelLayout{platform::ColorChannels::rgb, 8})));
  // The thumbnail ends the metadata segment's content, so its end marker is also that segment's
  // last two bytes.
  const std::string exif = jpeg_segment('\xe1', std::string("Exif\0\0II*\0\x08\0\0\0", 14) + thumbnail);
  // The segment follows the picture's two-byte start marker, so the thumbnail ends 2 + exif.size()
  // bytes into the file.
  thumbnail_end = 2 + exif.size();
  // The metadata is put between the picture's start marker and the rest of the picture.
  return picture.substr(0, 2) + exif + picture.substr(2);
}

// Putting a path or an address on a copy, or dropping its text, each makes the output stop
// counting as inline. An output made from an address has no text at all. Dropping sets b64Json to
// null but keeps mimeType.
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

// Padding is optional, and white space anywhere is skipped. A data URL needs a "data:" prefix and
// ";base64," in either case, and may follow leading white space. "aGVsb" is refused because five
// characters leave one over a group of four, and no byte needs that. '-' belongs to the URL-safe
// alphabet, which is refused. Every refusal carries the same code and message and no detail.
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
      {"data:image/png;base64,aGVsbG8=", "hello"},
      {"\r\n DATA:image/jpeg;BASE64,aGVs\nbG8", "hello"},
      {"data:image/png;base64,", std::nullopt},
      {"data:image/png,hello", std::nullopt},
      {"data:image/png;base64;x,aGVsbG8=", std::nullopt},
      {"image/png;base64,aGVsbG8=", std::nullopt},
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
  // A signature and a header chunk make up png_head's 33 bytes, and png_end is the 12-byte end
  // chunk, so png is the smallest whole file these cases use.
  const std::string png_head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR0123456789abcCRC!", 33);
  const std::string png_end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::string png = png_head + png_end;
  std::size_t thumbnail_end = 0;
  const std::string with_thumbnail = jpeg_with_thumbnail(thumbnail_end);
  const std::string jpeg = text_of(tavik::testing::jpeg_file(
      tavik::testing::pattern_image(40, 24, platform::PixelLayout{platform::ColorChannels::rgb, 8})));
  const std::string progressive = text_of(tavik::testing::jpeg_file(
      tavik::testing::pattern_image(40, 24, platform::PixelLayout{platform::ColorChannels::rgb, 8}), 80, true));
  // Coded data as an encoder writes it: a stuffed FF 00 and restart markers
  // are part of it.
  const std::string jpeg_head = "\xff\xd8" + jpeg_segment('\xdb', std::string(65, '\x01')) +
                                jpeg_segment('\xc0', std::string("\x08\0\x01\0\x01\x01\x01\x11\0", 9)) +
                                jpeg_segment('\xda', std::string("\x01\x01\0\0\x3f\0", 6));
  // The coded data holds a stuffed FF 00 and two restart markers, one after an FF fill byte. A
  // walk that took any FF pair as the end of the data would stop early here.
  const std::string coded = std::string(
      "ab\xff\0cd\xff\xd0"
      "ef\xff\xff\xd1\x01",
      14);
  // Only the end marker closes the file, so the same data without it is refused below.
  const std::string handmade_jpeg = jpeg_head + coded + "\xff\xd9";
  // Both images hold ';' bytes in their data, and the second spans three sub-blocks. A check that
  // looked only for a trailing ';' would take cut copies of this file as whole.
  const std::string gif = gif_file({"\x44\x01;", std::string(600, ';')});
  // A file with a single image, used where a case rewrites its header or cuts it.
  const std::string gif_tiny = gif_file({"\x44\x01"});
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
      {"JPEG", jpeg, I, "jpg"},
      {"progressive JPEG", progressive, I, "jpg"},
      {"JPEG with zero padding", jpeg + std::string(2, '\0'), I, "jpg"},
      {"JPEG with a trailer after its end", jpeg + "trailer\xff\xd8", I, "jpg"},
      {"JPEG cut short", jpeg.substr(0, jpeg.size() - 2), I, ""},
      {"progressive JPEG cut between its scans", progressive.substr(0, progressive.rfind("\xff\xda")), I, ""},
      {"JPEG with a thumbnail in its metadata", with_thumbnail, I, "jpg"},
      {"JPEG cut after its thumbnail's end marker", with_thumbnail.substr(0, thumbnail_end), I, ""},
      {"JPEG cut inside its thumbnail, after the end marker's bytes",
       with_thumbnail.substr(0, thumbnail_end - 1) + "\xff\xd9", I, ""},
      {"JPEG with stuffed bytes and restart markers", handmade_jpeg, I, "jpg"},
      {"JPEG whose coded data ends at a restart marker", jpeg_head + coded, I, ""},
      {"JPEG with fill bytes and a marker of no segment between its segments",
       std::string("\xff\xd8\xff\xff\xff\x01", 6) + jpeg_head.substr(2) + coded + "\xff\xd9", I, "jpg"},
      {"JPEG with a stray FF 00 between its segments",
       std::string("\xff\xd8\xff\0\0\x02", 6) + jpeg_head.substr(2) + coded + "\xff\xd9", I, ""},
      {"JPEG with a second start marker",
       std::string("\xff\xd8\xff\xd8\0\x02", 6) + jpeg_head.substr(2) + coded + "\xff\xd9", I, ""},
      {"JPEG whose segment claims less than its own length",
       std::string("\xff\xd8\xff\xe0\0\x01", 6) + jpeg_head.substr(2) + coded + "\xff\xd9", I, ""},
      {"JPEG that ends before any scan", "\xff\xd8" + jpeg_segment('\xe0', "JFIF") + "\xff\xd9", I, ""},
      {"JPEG whose segment claims more than there is", "\xff\xd8\xff\xe0\x7f\x7fJFIF\xff\xd9", I, ""},
      {"JPEG of text after its signature", "\xff\xd8\xff\xe0rest\xff\xd9", I, ""},
      {"WebP", std::string("RIFF\x08\0\0\0WEBPVP8 ", 16), I, "webp"},
      {"WebP cut short", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), I, ""},
      {"GIF", gif, I, "gif"},
      {"GIF87a", "GIF87a" + gif_tiny.substr(6), I, "gif"},
      {"GIF with a line break after its trailer", gif + "\n", I, "gif"},
      {"GIF cut inside its data where a byte is ';'", gif.substr(0, gif.size() - 200), I, ""},
      {"GIF cut inside its comment after a ';'", gif.substr(0, gif.find("for a test;") + 11), I, ""},
      {"GIF cut short", gif_tiny.substr(0, gif_tiny.size() - 1), I, ""},
      {"GIF without an image", gif_file({}), I, ""},
      {"GIF with a block of no known kind", gif_tiny.substr(0, 13 + 6) + "\x99;", I, ""},
      {"GIF whose header is all there is, with ';'", "GIF89a....;", I, ""},
      {"GIF90a", "GIF90a" + gif_tiny.substr(6), I, ""},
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
      {"a JPEG as a video", jpeg, V, ""},
      {"text as a video", "not a video at all", V, ""},
      {"an MP4 as a picture",
       std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       I, ""},
  };
  // Every case is run in turn, each one traced by name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto named = services::inline_output_extension(bytes_of(c.bytes), c.type);
    // Every case is tried, so that one refused wrongly does not hide the rest.
    if (!c.extension.empty()) {
      EXPECT_TRUE(named) << named.error().message;
      if (named) EXPECT_EQ(named.value(), c.extension);
      continue;
    }
    // The streamed value() is only evaluated when the check fails, which is exactly when named
    // holds a value.
    EXPECT_FALSE(named) << named.value();
    // A wrongly accepted case has no error to inspect, so its error checks are skipped.
    if (named) continue;
    EXPECT_EQ(named.error().code, "download_failed");
    // The message depends only on the type that was asked for: a picture sent as a video gets the
    // video message.
    EXPECT_EQ(named.error().message,
              c.type == V ? services::kInlineNotVideoMessage : services::kInlineNotPictureMessage);
    EXPECT_FALSE(named.error().detail);
  }
}

// The type recorded with a written inline output is that of its bytes, not
// the one the answer assumed for every inline text.
TEST(InlineOutputData, TheRecordedTypeNamesTheWrittenFilesFormat) {
  // "bmp" has no media type, and recording it leaves the mimeType the answer gave, "image/png".
  const std::vector<std::pair<std::string, std::string>> types = {
      {"png", "image/png"}, {"jpg", "image/jpeg"},      {"webp", "image/webp"}, {"gif", "image/gif"},
      {"mp4", "video/mp4"}, {"mov", "video/quicktime"}, {"webm", "video/webm"}, {"bmp", ""},
  };
  const auto job = services::new_image_job({.model = "m", .prompt = "p"});
  for (const auto& [extension, type] : types) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(services::output_media_type(extension), type);
    auto output =
        services::output_from_candidate(job.id, GenerationOutputType::Image,
                                        {.b64_json = std::string("QQ=="), .mime_type = "image/png"}, job.createdAt);
    services::drop_inline_output_data(output);
    // Recording comes after the text is dropped, the order in which a written inline output is
    // kept.
    services::record_output_media_type(output, extension);
    EXPECT_EQ((*output.metadata)["mimeType"], type.empty() ? "image/png" : type);
  }
  auto without_metadata =
      services::output_from_candidate(job.id, GenerationOutputType::Image, {.url = "https://h/a.png"}, job.createdAt);
  // An output without metadata gets none from recording a type.
  services::record_output_media_type(without_metadata, "jpg");
  EXPECT_FALSE(without_metadata.metadata);
}

// The bound of a stored job cuts every text from the service but the one
// that is a picture's only copy.
TEST(InlineOutputData, TheJobBoundKeepsTheInlineTextWhole) {
  auto job = services::new_image_job({.model = "m", .prompt = "p"});
  // The picture encodes three times the bound in bytes, so its text is about four times the bound.
  const std::string picture = platform::base64_encode(std::string(services::kMaxJobTextBytes * 3, 'p'));
  job.outputs.push_back(services::output_from_candidate(
      job.id, GenerationOutputType::Image, {.b64_json = picture, .mime_type = "image/png"}, job.createdAt));
  json::Value odd = json::Value::object();
  odd["b64Json"] = json::Value::array({std::string(services::kMaxJobTextBytes * 2, 'x')});
  // A copy of the inline output whose b64Json is an array of long text, not the picture's string.
  job.outputs.push_back(job.outputs[0]);
  job.outputs[1].metadata = odd;
  // Sent with an address too, the text is a second copy of what is downloaded.
  job.outputs.push_back(services::output_from_candidate(
      job.id, GenerationOutputType::Image,
      {.url = "https://cdn.tavik.example/p.png", .b64_json = picture, .mime_type = "image/png"}, job.createdAt));
  // Only output 0 still holds its picture's only copy. Output 2 also has an address, so its text
  // is a second copy and is cut.
  services::bound_job_texts(job);
  EXPECT_EQ((*job.outputs[0].metadata)["b64Json"], picture);
  EXPECT_EQ((*job.outputs[0].metadata)["mimeType"], "image/png");
  // Anything else there is cut as every text is.
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    // The array on output 1 comes back as a string, cut like any other text.
    ASSERT_TRUE((*job.outputs[i].metadata)["b64Json"].is_string());
    EXPECT_LE((*job.outputs[i].metadata)["b64Json"].get_ref<const std::string&>().size(), services::kMaxJobTextBytes);
  }
}

}  // namespace
