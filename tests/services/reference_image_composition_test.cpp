/*
 * Checks compose_reference_images, which decodes one to four reference pictures and lays them out
 * on a canvas of 1024-pixel cells, returned as an 8-bit RGBA PNG data URL. Tests build their
 * inputs as PNGs or JPEGs and read the result back through picture_of, which checks and strips the
 * data URL prefix and then decodes the PNG. cell_is then scans a whole cell for one colour. The
 * cases cover grid shape and order, stretching, exact copying, transparency over white, refusal of
 * a list holding a bad image, the task wrapper, and the PNG size when a picture repeats.
 */
#include "services/reference_image_composition.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "platform/text/base64.hpp"
#include "support/image_fixtures.hpp"

namespace tavik::services {
namespace {

using platform::ColorChannels;
using platform::ImageBuffer;
using testing::Bytes;
using testing::rgba_at;

using Colour = std::vector<int>;
// Opaque white, which the tests expect wherever no picture covers the canvas or a picture is fully
// clear.
const Colour kWhite{255, 255, 255, 255};

Bytes png_of(const ImageBuffer& image) { return *platform::encode_png(image); }

// Encodes a single-colour RGBA picture as PNG; c must hold four channel values from 0 to 255.
Bytes solid_png(std::uint32_t w, std::uint32_t h, const Colour& c) {
  return png_of(testing::rgba_image(w, h, static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                                    static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[3])));
}

// The picture behind a composition's data URL, which must be an 8-bit RGBA PNG.
ImageBuffer picture_of(const Result<std::string, models::AppError>& url) {
  EXPECT_TRUE(url.ok()) << (url.ok() ? "" : url.error().message);
  // A failed URL gives an empty buffer, so the caller's size checks fail instead of this helper
  // dereferencing an error.
  if (!url.ok()) return {};
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  EXPECT_EQ(url->substr(0, kPrefix.size()), kPrefix);
  auto png = platform::base64_decode(std::string_view(*url).substr(kPrefix.size()));
  EXPECT_TRUE(png.ok());
  auto decoded = platform::decode_image(*png);
  EXPECT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->layout, platform::kRgba8);
  return std::move(decoded).value();
}

// Whether every pixel of the cell at (column, row) has the given colour.
bool cell_is(const ImageBuffer& canvas, std::uint32_t column, std::uint32_t row, const Colour& colour) {
  // Cells are 1024 by 1024, so cell (1, 0) covers x from 1024 to 2047 and y from 0 to 1023; the
  // row pointer starts column * 1024 pixels of four bytes in.
  for (std::uint32_t y = row * 1024; y < (row + 1) * 1024; ++y) {
    const std::uint8_t* p = canvas.row(y) + column * 1024 * 4;
    for (std::uint32_t x = column * 1024; x < (column + 1) * 1024; ++x, p += 4) {
      if (p[0] != colour[0] || p[1] != colour[1] || p[2] != colour[2] || p[3] != colour[3]) {
        // The scan stops at the first wrong pixel, so a wrong cell produces one failure message
        // rather than a million.
        ADD_FAILURE() << "pixel " << x << "," << y << " is not the cell's colour";
        return false;
      }
    }
  }
  return true;
}

// One picture gives a single 1024 cell and two sit side by side at 2048 by 1024; three and four
// fill a 2 by 2 grid in reading order, left to right and then top to bottom.
TEST(ReferenceImageComposition, LaysOneToFourImagesOutInOrder) {
  const std::vector<Colour> colours = {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}, {90, 90, 0, 255}};
  struct Case {
    std::size_t count;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
  };
  const std::vector<Case> cases = {
      {1, 1024, 1024, {{0, 0}}},
      {2, 2048, 1024, {{0, 0}, {1, 0}}},
      {3, 2048, 2048, {{0, 0}, {1, 0}, {0, 1}}},
      {4, 2048, 2048, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<Bytes> images;
    // Sizes and formats vary: each is stretched to fill its cell.
    for (std::size_t i = 0; i < c.count; ++i) images.push_back(solid_png(16 + 40 * i, 9 + 3 * i, colours[i]));
    const ImageBuffer canvas = picture_of(compose_reference_images(images));
    ASSERT_EQ(canvas.width, c.width);
    ASSERT_EQ(canvas.height, c.height);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_TRUE(cell_is(canvas, c.cells[i].first, c.cells[i].second, colours[i]));
    }
    // With three pictures the bottom-right cell holds nothing and must stay white.
    if (c.count == 3) {
      EXPECT_TRUE(cell_is(canvas, 1, 1, kWhite));
    }
  }
}

// Point (10, 10) lies in the left cell and (2000, 10) in the right one, so swapping the inputs
// must swap the colour each point shows.
TEST(ReferenceImageComposition, SwappingTheFirstTwoSwapsTheHalves) {
  const Bytes red = solid_png(8, 8, {255, 0, 0, 255});
  const Bytes blue = solid_png(8, 8, {0, 0, 255, 255});
  const ImageBuffer first = picture_of(compose_reference_images({red, blue}));
  const ImageBuffer second = picture_of(compose_reference_images({blue, red}));
  EXPECT_EQ(rgba_at(first, 10, 10), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(rgba_at(first, 2000, 10), (Colour{0, 0, 255, 255}));
  EXPECT_EQ(rgba_at(second, 10, 10), (Colour{0, 0, 255, 255}));
  EXPECT_EQ(rgba_at(second, 2000, 10), (Colour{255, 0, 0, 255}));
}

// A 512 by 512 PNG must be scaled up and a 4096 by 2048 JPEG scaled down and squeezed to 1024 by
// 1024; solid colours let the cells be checked exactly.
TEST(ReferenceImageComposition, StretchesASmallAndAWideImageToFullCells) {
  const Colour green{0, 160, 0, 255};
  const Colour grey{100, 100, 100, 255};
  const ImageBuffer canvas = picture_of(compose_reference_images(
      {solid_png(512, 512, green),
       testing::jpeg_file(testing::solid_image(4096, 2048, {ColorChannels::grey, 8}, 100), 95)}));
  ASSERT_EQ(canvas.width, 2048u);
  ASSERT_EQ(canvas.height, 1024u);
  EXPECT_TRUE(cell_is(canvas, 0, 0, green));
  EXPECT_TRUE(cell_is(canvas, 1, 0, grey));
}

// A 1024 by 1024 opaque picture already fits its cell, so it must arrive unchanged; sample points
// every 97 rows and 89 columns are compared, offset by 1024 into the right cell, with the source
// RGB and alpha 255.
TEST(ReferenceImageComposition, CopiesAnOpaqueCellSizedImagePixelForPixel) {
  const ImageBuffer pattern = testing::pattern_image(1024, 1024, {ColorChannels::rgb, 8});
  const ImageBuffer canvas = picture_of(compose_reference_images({solid_png(4, 4, {0, 0, 0, 255}), png_of(pattern)}));
  for (std::uint32_t y = 0; y < 1024; y += 97) {
    for (std::uint32_t x = 0; x < 1024; x += 89) {
      const std::uint8_t* p = pattern.row(y) + x * 3;
      ASSERT_EQ(rgba_at(canvas, 1024 + x, y), (Colour{p[0], p[1], p[2], 255})) << x << "," << y;
    }
  }
}

TEST(ReferenceImageComposition, TransparencyShowsTheWhiteBackground) {
  ImageBuffer half = testing::rgba_image(64, 64, 0, 0, 0, 0);  // left half clear, right half 50% black
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 32; x < 64; ++x) half.row(y)[x * 4 + 3] = 128;
  }
  const ImageBuffer grey_alpha = testing::solid_image(8, 8, {ColorChannels::grey_alpha, 16}, 0);  // all clear
  const ImageBuffer canvas = picture_of(compose_reference_images({png_of(half), png_of(grey_alpha)}));
  // Point (100, 500) lies in the clear left half of the first cell, so only the white background
  // shows there.
  EXPECT_EQ(rgba_at(canvas, 100, 500), kWhite);
  // Point (900, 500) lies in the half-alpha black part: black at alpha 128 over white leaves 255 *
  // (255 - 128) / 255 = 127 in each colour channel, and the canvas stays opaque.
  const Colour mid = rgba_at(canvas, 900, 500);
  EXPECT_NEAR(mid[0], 127, 1);
  EXPECT_EQ(mid[0], mid[1]);
  EXPECT_EQ(mid[3], 255);
  // The 16-bit grey picture is fully clear, so its whole cell must be white.
  EXPECT_TRUE(cell_is(canvas, 1, 0, kWhite));
}

// The count is judged first: an empty list and a list of five fail on their count even though the
// five could not be decoded. With a valid count, one bad image anywhere in the list fails the
// whole list.
TEST(ReferenceImageComposition, RefusesTheWholeListOnOneUndecodableImage) {
  const Bytes ok = solid_png(8, 8, {1, 2, 3, 255});
  const Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  struct Case {
    const char* name;
    std::vector<Bytes> images;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "请至少选择一张输入图片"},
      {"five, none decodable", {text, text, text, text, text}, "最多支持 4 张输入图片"},
      {"text last of four", {ok, ok, ok, text}, "无法解码本地参考图片"},
      {"a cut-off jpeg",
       {ok,
        [] {
          Bytes b = testing::jpeg_file(testing::pattern_image(64, 64, {ColorChannels::rgb, 8}));
          // Halving the JPEG keeps its header but cuts its scan data.
          b.resize(b.size() / 2);
          return b;
        }()},
       "无法解码本地参考图片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = compose_reference_images(c.images);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().code, "invalid_request");
    EXPECT_EQ(url.error().message, c.message);
    EXPECT_FALSE(url.error().detail.has_value());
  }
}

// The task form must give the same data URL, byte for byte, and the same error for an empty list.
TEST(ReferenceImageComposition, TheTaskAnswersAsTheOperationDoes) {
  const std::vector<Bytes> images = {solid_png(8, 8, {1, 2, 3, 255}), solid_png(8, 8, {4, 5, 6, 255})};
  auto direct = compose_reference_images(images);
  auto task = compose_reference_images_task(images);
  ASSERT_TRUE(direct.ok());
  ASSERT_TRUE(task.ok());
  EXPECT_EQ(*direct, *task);
  EXPECT_EQ(compose_reference_images_task({}).error().message, "请至少选择一张输入图片");
}

// A picture given twice lies side by side in each row of the grid; the PNG
// must find that repeat rather than store the second copy again.
TEST(ReferenceImageComposition, APictureGivenTwiceCostsLittleMoreThanOnce) {
  // Random opaque noise barely compresses, so a second copy stored again would roughly double the
  // file. In each row of the 2048-wide canvas, the repeat lies 1024 pixels (4096 bytes) back, well
  // inside deflate's 32 KiB window.
  ImageBuffer noise = testing::rgba_image(1024, 1024, 0, 0, 0, 255);
  // A fixed seed keeps the noise, and so the file sizes, the same from run to run.
  std::mt19937 random(11);
  for (std::size_t i = 0; i < noise.pixels.size(); ++i) {
    if (i % 4 != 3) noise.pixels[i] = static_cast<std::uint8_t>(random());
  }
  const Bytes file = png_of(noise);
  auto once = compose_reference_images({file});
  auto twice = compose_reference_images({file, file});
  ASSERT_TRUE(once.ok());
  ASSERT_TRUE(twice.ok());
  // Two copies must cost less than 1.25 times one, e.g. if the single composition is 4 MiB, the
  // double one must stay under 5 MiB.
  EXPECT_LT(twice->size(), once->size() * 5 / 4);
}

}  // namespace
}  // namespace tavik::services
