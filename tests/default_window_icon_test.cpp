// The window's icons come from the application icon through the program's
// own PNG decoder: the full-size icon that set-up sets, and the small default
// rendition that the window shows before.

#include <gtest/gtest.h>

#include <algorithm>

#include "default_window_icon.hpp"
#include "platform/image/area_resize.hpp"
#include "platform/image/image_decoder.hpp"
#include "platform/image/rgba_conversion.hpp"
#include "platform/shell/asset_store.hpp"

namespace {

using namespace tavik;

TEST(WindowIcons, TheEmbeddedIconDecodesToSquareRgbaWithOurDecoder) {
  auto decoded = platform::decode_image(platform::embedded_assets().window_icon_png());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const platform::ImageBuffer rgba = platform::to_rgba8(*decoded);
  EXPECT_EQ(rgba.width, 512u);
  EXPECT_EQ(rgba.height, 512u);
  EXPECT_EQ(rgba.layout, platform::kRgba8);
  EXPECT_EQ(rgba.pixels.size(), std::size_t{512} * 512 * 4);
}

TEST(WindowIcons, TheDefaultIconIsASixteenPixelRenditionOfTheEmbeddedIcon) {
  const auto pixels = default_window_icon_rgba();
  ASSERT_EQ(kDefaultWindowIconSize, 16u);
  ASSERT_EQ(pixels.size(), 1024u);
  auto decoded = platform::decode_image(platform::embedded_assets().window_icon_png());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const platform::ImageBuffer expected = platform::resize_area(*decoded, 16, 16);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), expected.pixels.begin(), expected.pixels.end()));
  // Not an empty square: some pixels show.
  bool visible = false;
  for (std::size_t i = 3; i < pixels.size(); i += 4) visible = visible || pixels[i] > 0;
  EXPECT_TRUE(visible);
}

}  // namespace
