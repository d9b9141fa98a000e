/*
 * Checks draw_over on single pixels against worked source-over results, then checks that a larger
 * image lands at its offset and is clipped to the canvas edges.
 */
#include "platform/image/alpha_compositing.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/image_fixtures.hpp"

namespace tavik::platform {
namespace {

using testing::rgba_at;
using testing::rgba_image;

TEST(AlphaCompositing, BlendsSourceOverDestination) {
  struct Case {
    const char* name;
    std::vector<int> destination;
    std::vector<int> source;
    std::vector<int> expected;
  };
  // In the two-layer case the result alpha is 128 + 128 * 127 / 255 ≈ 192, and red is 255 * 128 /
  // 192 ≈ 170, which the expected values match.
  const std::vector<Case> cases = {
      {"opaque replaces", {255, 255, 255, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}},
      {"transparent leaves", {1, 2, 3, 200}, {90, 90, 90, 0}, {1, 2, 3, 200}},
      {"half-transparent black over white is mid-grey", {255, 255, 255, 255}, {0, 0, 0, 128}, {127, 127, 127, 255}},
      {"half-transparent red over blue", {0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 255}},
      {"over a transparent canvas the source stays", {0, 0, 0, 0}, {200, 100, 50, 64}, {200, 100, 50, 64}},
      {"two half-transparent layers", {0, 0, 255, 128}, {255, 0, 0, 128}, {170, 0, 85, 192}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The casts narrow the int test values to bytes for rgba_image; int vectors keep the expected
    // values comparable with rgba_at.
    ImageBuffer canvas =
        rgba_image(1, 1, static_cast<std::uint8_t>(c.destination[0]), static_cast<std::uint8_t>(c.destination[1]),
                   static_cast<std::uint8_t>(c.destination[2]), static_cast<std::uint8_t>(c.destination[3]));
    const ImageBuffer source =
        rgba_image(1, 1, static_cast<std::uint8_t>(c.source[0]), static_cast<std::uint8_t>(c.source[1]),
                   static_cast<std::uint8_t>(c.source[2]), static_cast<std::uint8_t>(c.source[3]));
    draw_over(canvas, source, 0, 0);
    EXPECT_EQ(rgba_at(canvas, 0, 0), c.expected);
  }
}

TEST(AlphaCompositing, DrawsAtItsPlaceAndCutsOffWhatLiesOutside) {
  ImageBuffer canvas = rgba_image(4, 4, 255, 255, 255, 255);
  // The 3 x 3 block at (2, 1) covers x 2..3 and y 1..3, so its third column falls past the right
  // edge.
  draw_over(canvas, rgba_image(3, 3, 0, 0, 0, 255), 2, 1);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const bool covered = x >= 2 && y >= 1;
      EXPECT_EQ(rgba_at(canvas, x, y)[0], covered ? 0 : 255) << x << "," << y;
    }
  }
  // An offset of 4 starts at the canvas width, so no pixel may change.
  draw_over(canvas, rgba_image(2, 2, 9, 9, 9, 255), 4, 0);  // wholly outside
  EXPECT_EQ(rgba_at(canvas, 3, 0)[0], 255);
}

}  // namespace
}  // namespace tavik::platform
