#include "platform/image/resized_decode.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "platform/text/base64.hpp"
#include "services/png_data_url.hpp"
#include "support/image_fixtures.hpp"

namespace tavik::platform {
namespace {

using testing::Bytes;

// Named apart from the decoder test's own, which a unity build may compile
// in the same unit.
constexpr PixelLayout kPictureRgb8{ColorChannels::rgb, 8};
constexpr PixelLayout kPictureGrey16{ColorChannels::grey, 16};
constexpr PixelLayout kPictureGreyAlpha8{ColorChannels::grey_alpha, 8};
constexpr PixelLayout kPictureRgba16{ColorChannels::rgba, 16};

// An interlaced PNG of a picture, whose rows can only be handed on once all
// its passes are read.
Bytes interlaced_png(const ImageBuffer& image) {
  testing::PngSpec spec;
  spec.width = image.width;
  spec.height = image.height;
  spec.bit_depth = image.layout.bits_per_sample;
  spec.color_type = image.layout == kPictureRgb8 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
  spec.samples = image.pixels;
  spec.interlaced = true;
  return testing::png_file(spec);
}

struct SourceCase {
  std::string name;
  Bytes file;
};

// Files of every decoder and layout, of odd sizes, and a JPEG large enough to
// be decoded at a reduced scale for the smaller targets.
std::vector<SourceCase> sources() {
  const ImageBuffer rgba = testing::pattern_image(301, 157, kRgba8);
  const ImageBuffer rgb = testing::pattern_image(131, 97, kPictureRgb8);
  return {
      {"png rgba", *encode_png(rgba)},
      {"png rgba 16-bit", *encode_png(testing::pattern_image(67, 203, kPictureRgba16))},
      {"png grey 16-bit", *encode_png(testing::pattern_image(129, 2050, kPictureGrey16))},
      {"png grey with alpha", *encode_png(testing::pattern_image(5, 3, kPictureGreyAlpha8))},
      {"png interlaced", interlaced_png(rgb)},
      {"jpeg colour", testing::jpeg_file(testing::pattern_image(1031, 517, kPictureRgb8))},
      {"jpeg cmyk", testing::jpeg_file(testing::pattern_image(45, 33, kRgba8), 90, false, true)},
      {"webp rgba", testing::webp_file(rgba, true)},
  };
}

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

ImageBuffer resized_by_rows(const Bytes& file, Size size, std::uint32_t* rows_handed_on) {
  ImageBuffer out = make_rgba8_image(size.width, size.height, 7);
  *rows_handed_on = 0;
  auto resized = decode_resized(file, size.width, size.height, [&](std::uint32_t y, const std::uint8_t* rgba) {
    EXPECT_EQ(y, *rows_handed_on);
    std::memcpy(out.row(y), rgba, out.row_bytes());
    ++*rows_handed_on;
  });
  EXPECT_TRUE(resized.ok()) << (resized.ok() ? "" : resized.error());
  return out;
}

// Decoding row by row into the resize must give the very pixels of decoding
// the whole picture first, for shrinking, enlarging, both at once, a single
// pixel and the picture's own size.
TEST(ResizedDecode, GivesThePixelsOfTheWholePicturePath) {
  for (const SourceCase& source : sources()) {
    const auto own = decode_image(source.file);
    ASSERT_TRUE(own.ok()) << source.name;
    for (const Size size : {Size{1024, 1024}, Size{97, 61}, Size{3, 1}, Size{1, 5}, Size{own->width, own->height},
                            Size{own->width + 1, own->height / 2 + 1}}) {
      SCOPED_TRACE(source.name + " to " + std::to_string(size.width) + " x " + std::to_string(size.height));
      auto whole = decode_image_to_shrink(source.file, size.width, size.height);
      ASSERT_TRUE(whole.ok());
      const ImageBuffer expected = resize_area(*whole, size.width, size.height);
      std::uint32_t rows = 0;
      const ImageBuffer streamed = resized_by_rows(source.file, size, &rows);
      EXPECT_EQ(rows, size.height);
      EXPECT_TRUE(streamed.pixels == expected.pixels);
    }
  }
}

// The data URL encodes each row as it is decoded; its PNG must be the file
// that encoding the whole decoded picture gives, byte for byte.
TEST(ResizedDecode, TheDataUrlIsThePngOfTheWholeDecodedPicture) {
  for (const SourceCase& source : sources()) {
    SCOPED_TRACE(source.name);
    const auto decoded = decode_image(source.file);
    ASSERT_TRUE(decoded.ok());
    const auto png = encode_png(*decoded);
    ASSERT_TRUE(png.ok());
    const auto url = services::encode_png_data_url(source.file);
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_TRUE(*url == "data:image/png;base64," + base64_encode(*png));
  }
}

TEST(ResizedDecode, ADamagedFileFailsAfterTheRowsBeforeTheDamage) {
  const Bytes png = *encode_png(testing::pattern_image(64, 64, kPictureRgb8));
  const Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  std::uint32_t rows = 0;
  auto resized = decode_resized(cut, 64, 64, [&rows](std::uint32_t, const std::uint8_t*) { ++rows; });
  EXPECT_FALSE(resized.ok());
  EXPECT_LT(rows, 64u);
  EXPECT_FALSE(decode_resized(Bytes{'t', 'e', 'x', 't'}, 64, 64, [](std::uint32_t, const std::uint8_t*) {}).ok());
}

// The receiver running out of memory must reach the caller as it was, not as
// a picture too large to decode, which is what the decoders make of their own.
TEST(ResizedDecode, WhatTheReceiverThrowsReachesTheCaller) {
  for (const SourceCase& source : sources()) {
    SCOPED_TRACE(source.name);
    EXPECT_THROW((void)decode_resized(source.file, 8, 8,
                                      [](std::uint32_t y, const std::uint8_t*) {
                                        if (y == 3) throw std::bad_alloc();
                                      }),
                 std::bad_alloc);
  }
}

}  // namespace
}  // namespace tavik::platform
