/*
 * Checks that PNG encoding round-trips under both matching strategies, runs and strings. Each
 * picture is encoded with encode_png, decoded back with decode_image, and its width, height,
 * layout and pixel bytes must equal the source. The pictures cover several channel layouts and bit
 * depths, odd sizes, a flat image, a single pixel, and noise whose rows repeat themselves halfway
 * along.
 */
#include "platform/image/png_row_encoder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "support/image_fixtures.hpp"

namespace tavik::platform {
namespace {

using testing::Bytes;

// Noise whose right half repeats its left half row by row, as a picture given
// twice lies in a composition: long matches far back in the row, next to
// bytes that repeat nothing.
ImageBuffer noise_twice_across(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  // The solid image only gives rows of the right size; the loops below overwrite every byte of it.
  ImageBuffer image = testing::solid_image(width, height, layout, 0);
  // A fixed seed makes the noise, and so any failure, the same on every run.
  std::mt19937 random(7);
  const std::size_t half = image.row_bytes() / 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    for (std::size_t i = 0; i < half; ++i) row[i] = static_cast<std::uint8_t>(random());
    // The match lies half a row back: for 2048 RGBA pixels a row is 8192 bytes, so the right half
    // repeats bytes 4096 positions earlier.
    std::memcpy(row + half, row, image.row_bytes() - half);
  }
  return image;
}

TEST(PngRowEncoder, EachMatchingDecodesBackToTheSamePixels) {
  struct Picture {
    const char* name;
    ImageBuffer image;
  };
  const std::vector<Picture> pictures = {
      {"rgba pattern", testing::pattern_image(301, 97, kRgba8)},
      {"16-bit rgb pattern", testing::pattern_image(65, 40, {ColorChannels::rgb, 16})},
      {"grey with alpha pattern", testing::pattern_image(33, 129, {ColorChannels::grey_alpha, 8})},
      {"solid grey", testing::solid_image(700, 9, {ColorChannels::grey, 8}, 200)},
      {"rgba noise repeated across", noise_twice_across(2048, 24, kRgba8)},
      {"one pixel", testing::pattern_image(1, 1, kRgba8)},
  };
  // Both matchings must be lossless, so every picture is checked under each.
  for (const PngMatching matching : {PngMatching::runs, PngMatching::strings}) {
    for (const auto& picture : pictures) {
      SCOPED_TRACE(std::string(picture.name) + (matching == PngMatching::runs ? ", runs" : ", strings"));
      auto png = encode_png(picture.image, matching);
      ASSERT_TRUE(png.ok()) << png.error();
      auto decoded = decode_image(*png);
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(decoded->width, picture.image.width);
      EXPECT_EQ(decoded->height, picture.image.height);
      EXPECT_EQ(decoded->layout, picture.image.layout);
      EXPECT_EQ(decoded->pixels, picture.image.pixels);
    }
  }
}

}  // namespace
}  // namespace tavik::platform
