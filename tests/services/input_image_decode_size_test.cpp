/*
 * Checks the size test that runs on an input picture's header before it is decoded. The check
 * refuses a picture only when its width × height × bytes per pixel, in the layout it decodes to,
 * is over 512 MiB (536,870,912 bytes). A header it cannot read passes, so the decode itself
 * reports the problem. Each header comes from `png_claiming`, which builds a PNG that only claims
 * a size and colour type.
 */
#include "services/input_image_decode_size.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "support/image_fixtures.hpp"

namespace tavik::services {
namespace {

using testing::Bytes;

// The limit is 512 MiB of pixels in the layout the picture decodes to, so
// how many pixels pass depends on the bytes each takes.
TEST(InputImageDecodeSize, FollowsTheLayoutThePictureDecodesTo) {
  struct Case {
    const char* name;
    Bytes file;
    bool passes;
  };
  // The bound is inclusive. 32768 × 16384 × 1 byte is exactly 536,870,912 and passes. 32769 ×
  // 16384 is 536,887,296 and fails. Palette counts as three bytes per pixel, so 12000 × 12000
  // palette is 432,000,000 and passes.
  const std::vector<Case> cases = {
      {"12000 x 12000 grey: 144 MB", testing::png_claiming(12000, 12000, 8, PNG_COLOR_TYPE_GRAY), true},
      {"12000 x 12000 rgb: 432 MB", testing::png_claiming(12000, 12000, 8, PNG_COLOR_TYPE_RGB), true},
      {"12000 x 12000 rgba: 576 MB", testing::png_claiming(12000, 12000, 8, PNG_COLOR_TYPE_RGB_ALPHA), false},
      {"12000 x 12000 grey 16-bit: 288 MB", testing::png_claiming(12000, 12000, 16, PNG_COLOR_TYPE_GRAY), true},
      {"12000 x 12000 palette: rgb, 432 MB", testing::png_claiming(12000, 12000, 8, PNG_COLOR_TYPE_PALETTE), true},
      {"16384 x 16384 grey: exactly 256 MiB", testing::png_claiming(16384, 16384, 8, PNG_COLOR_TYPE_GRAY), true},
      {"16384 x 16384 rgb: 768 MiB", testing::png_claiming(16384, 16384, 8, PNG_COLOR_TYPE_RGB), false},
      {"32768 x 16384 grey: exactly 512 MiB", testing::png_claiming(32768, 16384, 8, PNG_COLOR_TYPE_GRAY), true},
      {"32769 x 16384 grey: one row of pixels more", testing::png_claiming(32769, 16384, 8, PNG_COLOR_TYPE_GRAY),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_input_image_decode_size(c.file).ok(), c.passes);
  }
}

// 16384 × 16384 RGB is 805,306,368 bytes, so it is refused, and the message gives the claimed
// width and height.
TEST(InputImageDecodeSize, TheRefusalNamesTheSize) {
  auto refused = check_input_image_decode_size(testing::png_claiming(16384, 16384, 8, PNG_COLOR_TYPE_RGB));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "invalid_request");
  EXPECT_EQ(refused.error().message, "图片尺寸过大（16384 × 16384 像素），超出可处理的上限，未导入。");
}

// The cases are a bare PNG signature, a three-byte JPEG start and no bytes at all.
TEST(InputImageDecodeSize, AHeaderThatCannotBeReadIsLeftToTheDecode) {
  for (const Bytes& file : {Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, Bytes{0xFF, 0xD8, 0xFF}, Bytes{}}) {
    EXPECT_TRUE(check_input_image_decode_size(file).ok());
  }
}

}  // namespace
}  // namespace tavik::services
