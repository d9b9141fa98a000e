#include "platform/image/area_resize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/image_fixtures.hpp"

namespace tavik::platform {
namespace {

using testing::rgba_at;

ImageBuffer rgba_from(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
  ImageBuffer image = make_rgba8_image(width, height, 0);
  image.pixels = pixels;
  return image;
}

TEST(AreaResize, ShrinkingAveragesTheCoveredPixels) {
  // Two columns of 2 x 2 blocks: each output pixel is the mean of its block.
  const ImageBuffer source = rgba_from(4, 2,
                                       {
                                           0, 0, 0, 255, 100, 0, 0, 255, 10, 20, 30, 255, 10, 20, 30, 255,
                                           0, 0, 0, 255, 100, 0, 0, 255, 10, 20, 30, 255, 10, 20, 30, 255,
                                       });
  const ImageBuffer out = resize_area(source, 2, 1);
  ASSERT_EQ(out.layout, kRgba8);
  EXPECT_EQ(rgba_at(out, 0, 0), (std::vector<int>{50, 0, 0, 255}));
  EXPECT_EQ(rgba_at(out, 1, 0), (std::vector<int>{10, 20, 30, 255}));
}

TEST(AreaResize, ShrinkingByAFractionWeighsPartlyCoveredPixels) {
  // 3 -> 2: the first output pixel covers pixel 0 whole and half of pixel 1.
  const ImageBuffer source = rgba_from(3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 210, 210, 210, 255});
  const ImageBuffer out = resize_area(source, 2, 1);
  EXPECT_EQ(rgba_at(out, 0, 0), (std::vector<int>{30, 30, 30, 255}));     // (0 + 0.5 * 90) / 1.5
  EXPECT_EQ(rgba_at(out, 1, 0), (std::vector<int>{170, 170, 170, 255}));  // (0.5 * 90 + 210) / 1.5
}

TEST(AreaResize, EnlargingBlendsNeighbours) {
  const ImageBuffer source = rgba_from(2, 1, {0, 0, 0, 255, 200, 200, 200, 255});
  const ImageBuffer out = resize_area(source, 8, 1);
  // The outer pixels keep the source colours; the inner ones rise steadily.
  EXPECT_EQ(rgba_at(out, 0, 0)[0], 0);
  EXPECT_EQ(rgba_at(out, 7, 0)[0], 200);
  for (std::uint32_t x = 1; x < 8; ++x) EXPECT_GE(rgba_at(out, x, 0)[0], rgba_at(out, x - 1, 0)[0]);
  EXPECT_GT(rgba_at(out, 4, 0)[0], 0);
  EXPECT_LT(rgba_at(out, 3, 0)[0], 200);
}

TEST(AreaResize, KeepsAFlatColourOfAnyLayoutAtAnyScale) {
  struct Case {
    PixelLayout layout;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {{ColorChannels::grey, 8}, {77, 77, 77, 255}},
      {{ColorChannels::grey_alpha, 8}, {77, 77, 77, 77}},
      {{ColorChannels::rgb, 16}, {77, 77, 77, 255}},  // 0x4D4D scales to 77
      {{ColorChannels::rgba, 16}, {77, 77, 77, 77}},
  };
  for (const auto& c : cases) {
    const ImageBuffer source = testing::solid_image(37, 53, c.layout, 77);
    for (auto [w, h] : {std::pair{10u, 10u}, std::pair{100u, 7u}, std::pair{37u, 53u}, std::pair{1u, 1u}}) {
      const ImageBuffer out = resize_area(source, w, h);
      ASSERT_EQ(out.width, w);
      ASSERT_EQ(out.height, h);
      for (std::uint32_t y = 0; y<h; y += h> 1 ? h - 1 : 1) {
        for (std::uint32_t x = 0; x<w; x += w> 1 ? w - 1 : 1) EXPECT_EQ(rgba_at(out, x, y), c.expected);
      }
    }
  }
}

TEST(AreaResize, TheColourOfTransparentPixelsDoesNotBleed) {
  // A transparent red pixel beside an opaque blue one: the mean is half
  // transparent blue, not purple.
  const ImageBuffer source = rgba_from(2, 1, {255, 0, 0, 0, 0, 0, 255, 255});
  EXPECT_EQ(rgba_at(resize_area(source, 1, 1), 0, 0), (std::vector<int>{0, 0, 255, 128}));
  const ImageBuffer clear = rgba_from(2, 1, {255, 0, 0, 0, 0, 255, 0, 0});
  EXPECT_EQ(rgba_at(resize_area(clear, 1, 1), 0, 0), (std::vector<int>{0, 0, 0, 0}));
}

TEST(AreaResize, ASameSizePictureIsOnlyConverted) {
  const ImageBuffer source = testing::pattern_image(31, 17, kRgba8);
  EXPECT_EQ(resize_area(source, 31, 17).pixels, source.pixels);
}

TEST(AreaResize, AveragesWholeBoxesOfVeryTallAndVeryWidePictures) {
  // Opaque red along the first half of the long side; along the second,
  // opaque blue alternating with transparent red, which must not bleed in.
  constexpr std::uint32_t kLong = 200'000;
  const auto colour_at = [](std::uint32_t i) -> std::vector<std::uint8_t> {
    if (i < kLong / 2) return {255, 0, 0, 255};
    return i % 2 == 0 ? std::vector<std::uint8_t>{0, 0, 255, 255} : std::vector<std::uint8_t>{255, 0, 0, 0};
  };
  for (const bool tall : {true, false}) {
    SCOPED_TRACE(tall ? "tall" : "wide");
    const std::uint32_t source_width = tall ? 3 : kLong;
    const std::uint32_t source_height = tall ? kLong : 3;
    ImageBuffer source = make_rgba8_image(source_width, source_height, 0);
    for (std::uint32_t y = 0; y < source_height; ++y) {
      for (std::uint32_t x = 0; x < source_width; ++x) {
        const auto colour = colour_at(tall ? y : x);
        std::copy(colour.begin(), colour.end(), source.row(y) + std::size_t{x} * 4);
      }
    }
    const std::uint32_t width = tall ? 1024 : 4;
    const std::uint32_t height = tall ? 4 : 1024;
    const ImageBuffer out = resize_area(source, width, height);
    // Half the second half is opaque: alpha 127.5, give or take the rounding
    // of 50,000 summed weights.
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::vector<int> pixel = rgba_at(out, x, y);
        if ((tall ? y : x) < 2) {
          ASSERT_EQ(pixel, (std::vector<int>{255, 0, 0, 255})) << x << "," << y;
        } else {
          ASSERT_EQ(std::vector<int>(pixel.begin(), pixel.begin() + 3), (std::vector<int>{0, 0, 255})) << x << "," << y;
          ASSERT_NEAR(pixel[3], 128, 1) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik::platform
