/*
 * Checks that encode_png_data_url turns an encoded picture of any supported format into a data URL
 * whose base64 body decodes to a PNG. Each test builds input files with the image fixtures or the
 * PNG encoder and passes them to encode_png_data_url. It then uses png_behind to check the prefix,
 * base64-decode the body and decode the PNG again, so that layout, size and pixels can be
 * compared. Inputs that cannot be decoded are expected to fail with one fixed invalid_request
 * error that carries no detail.
 */
#include "services/png_data_url.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "platform/image/image_decoder.hpp"
#include "platform/image/image_format.hpp"
#include "platform/image/png_encoder.hpp"
#include "platform/text/base64.hpp"
#include "support/image_fixtures.hpp"

namespace tavik::services {
namespace {

using platform::ColorChannels;
using platform::ImageBuffer;
using platform::PixelLayout;
using testing::Bytes;

constexpr std::string_view kPrefix = "data:image/png;base64,";

// The PNG file behind a data URL, checked to have the data URL's form.
Bytes png_behind(const std::string& url) {
  EXPECT_EQ(url.substr(0, kPrefix.size()), kPrefix);
  const std::string body = url.substr(kPrefix.size());
  // A data URL body must be one unbroken token, so any carriage return, newline or space in it
  // counts as a failure.
  EXPECT_EQ(body.find_first_of("\r\n "), std::string::npos);
  auto bytes = platform::base64_decode(body);
  // A bad body is recorded with EXPECT rather than ASSERT so the helper can still return a value:
  // empty bytes instead of dereferencing a failed result.
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : Bytes{};
}

// Each case expects the PNG to keep the input's own pixel layout, so a 16-bit grey-with-alpha
// picture must come back as 16-bit grey-with-alpha rather than being widened to 8-bit RGBA.
TEST(PngDataUrl, ReencodesEachInputAsAPngOfItsOwnLayout) {
  const ImageBuffer grey_alpha16 = testing::pattern_image(9, 7, {ColorChannels::grey_alpha, 16});
  const ImageBuffer grey_alpha8 = testing::pattern_image(9, 7, {ColorChannels::grey_alpha, 8});
  const ImageBuffer rgb8 = testing::pattern_image(9, 7, {ColorChannels::rgb, 8});
  const ImageBuffer rgba8 = testing::pattern_image(9, 7, platform::kRgba8);
  struct Case {
    const char* name;
    Bytes file;
    PixelLayout layout;
    Bytes pixels;  // exact pixels when the input is lossless
  };
  const std::vector<Case> cases = {
      {"grey-with-alpha png", *platform::encode_png(grey_alpha8), grey_alpha8.layout, grey_alpha8.pixels},
      {"16-bit grey-with-alpha png", *platform::encode_png(grey_alpha16), grey_alpha16.layout, grey_alpha16.pixels},
      {"colour jpeg", testing::jpeg_file(rgb8), rgb8.layout, {}},
      {"lossless webp with alpha", testing::webp_file(rgba8, true), rgba8.layout, rgba8.pixels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = encode_png_data_url(c.file);
    ASSERT_TRUE(url.ok()) << url.error().message;
    const Bytes png = png_behind(*url);
    ASSERT_EQ(platform::detect_image_format(png), platform::ImageFormat::png);
    auto decoded = platform::decode_image(png);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->layout, c.layout);
    EXPECT_EQ(decoded->width, 9u);
    EXPECT_EQ(decoded->height, 7u);
    // The JPEG case leaves pixels empty because lossy compression changes samples, so for it only
    // the layout and the 9 by 7 size are compared.
    if (!c.pixels.empty()) {
      EXPECT_EQ(decoded->pixels, c.pixels);
    }
  }
}

// The input is a 3 by 2 RGB PNG whose 18 samples are all 40, plus a text chunk; the URL must carry
// padded base64, and the re-encoded PNG must not carry the text.
TEST(PngDataUrl, PadsTheBase64AndCarriesNoMetadata) {
  testing::PngSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.color_type = PNG_COLOR_TYPE_RGB;
  spec.samples = Bytes(18, 40);
  spec.text = "camera serial 1234";
  auto url = encode_png_data_url(testing::png_file(spec));
  ASSERT_TRUE(url.ok());
  const Bytes png = png_behind(*url);
  const std::string body = url->substr(kPrefix.size());
  // Base64 pads its output to whole groups of four characters; when the PNG length is not a
  // multiple of three, the last group ends in '=', e.g. 100 bytes leave 1 byte over and end in
  // '=='.
  EXPECT_EQ(body.size() % 4, 0u);
  if (png.size() % 3 != 0) {
    EXPECT_EQ(body.back(), '=');
  }
  // Searching the raw bytes as text finds the tEXt chunk type and the text itself wherever they
  // would lie, so finding neither shows that no text chunk was copied.
  const std::string as_text(png.begin(), png.end());
  EXPECT_EQ(as_text.find("tEXt"), std::string::npos);
  EXPECT_EQ(as_text.find("camera serial"), std::string::npos);
}

// The cases are empty input, plain text, a bare JPEG start marker, a GIF header with no image
// data, and the first halves of a JPEG, a PNG and a WebP; all must fail alike.
TEST(PngDataUrl, ContentThatCannotBeDecodedGivesTheDecodeError) {
  const ImageBuffer picture = testing::pattern_image(32, 32, {ColorChannels::rgb, 8});
  const auto first_half = [](const Bytes& file) {
    // Keeping the first half of a 32 by 32 file leaves its header in place but cuts its data
    // short.
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  };
  const std::vector<Bytes> cases = {
      {},
      {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'},
      {0xFF, 0xD8, 0xFF},
      {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
      first_half(testing::jpeg_file(picture)),
      first_half(*platform::encode_png(picture)),
      first_half(testing::webp_file(picture, false)),
  };
  for (const auto& bytes : cases) {
    auto url = encode_png_data_url(bytes);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().code, "invalid_request");
    EXPECT_EQ(url.error().message, "无法解码本地输入图片");
    EXPECT_FALSE(url.error().detail.has_value());
  }
}

}  // namespace
}  // namespace tavik::services
