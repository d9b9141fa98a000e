/*
 * Checks the image decoder and PNG encoder from the outside, through decode_image,
 * read_image_header, detect_image_format, decode_image_to_shrink and encode_png. Small PNG, JPEG
 * and WebP files built by the shared fixtures are decoded and compared against the layout, size
 * and, where the format is lossless, the exact samples they should give. A second group of helpers
 * takes a valid small file and rewrites the size fields in its header, so the size limit can be
 * tested on files of a few hundred bytes that claim billions of pixels. Damaged files are made by
 * cutting a good file short or overwriting one byte, and every case must fail with a message and
 * leave the decoders usable, also across threads.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/image_decoder.hpp"
#include "platform/image/image_format.hpp"
#include "platform/image/png_encoder.hpp"
#include "support/image_fixtures.hpp"

namespace tavik::platform {
namespace {

using testing::Bytes;
using testing::PngSpec;

// Each layout pairs a channel set with a bit depth per sample; these cover every combination the
// PNG round trip below exercises.
constexpr PixelLayout kGrey8{ColorChannels::grey, 8};
constexpr PixelLayout kGrey16{ColorChannels::grey, 16};
constexpr PixelLayout kGreyAlpha8{ColorChannels::grey_alpha, 8};
constexpr PixelLayout kGreyAlpha16{ColorChannels::grey_alpha, 16};
constexpr PixelLayout kDecodedRgb8{ColorChannels::rgb, 8};
constexpr PixelLayout kRgb16{ColorChannels::rgb, 16};
constexpr PixelLayout kRgba16{ColorChannels::rgba, 16};

std::string layout_name(PixelLayout layout) {
  // Indexing by the enumerator value requires ColorChannels to count up from grey in exactly this
  // order; comparing these names makes a layout mismatch print readable text.
  static const char* kNames[] = {"grey", "grey_alpha", "rgb", "rgba"};
  return std::string(kNames[static_cast<int>(layout.channels)]) + std::to_string(layout.bits_per_sample);
}

// Samples are passed packed at the file's bit depth, as the sub-byte grey cases show, so one byte
// can hold eight 1-bit pixels.
Bytes png_of(std::uint32_t w, std::uint32_t h, int depth, int type, Bytes samples, Bytes palette = {}, Bytes trns = {},
             bool interlaced = false) {
  PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bit_depth = depth;
  spec.color_type = type;
  spec.samples = std::move(samples);
  spec.palette = std::move(palette);
  spec.trns = std::move(trns);
  spec.interlaced = interlaced;
  return png_file(spec);
}

// One expected decode: the file is built lazily by `file`, and the decoded layout and size must
// match exactly.
struct LayoutCase {
  std::string name;
  std::function<Bytes()> file;
  PixelLayout layout;
  std::uint32_t width;
  std::uint32_t height;
  // The decoded samples when they are known exactly; empty for lossy files.
  Bytes samples;
};

std::vector<LayoutCase> layout_cases() {
  const ImageBuffer rgb = testing::pattern_image(8, 6, kDecodedRgb8);
  const ImageBuffer rgba = testing::pattern_image(8, 6, kRgba8);
  const ImageBuffer grey = testing::pattern_image(8, 6, kGrey8);
  // The lambdas capture the pictures by value because they run after layout_cases has returned and
  // its locals are gone.
  std::vector<LayoutCase> cases = {
      // Sub-byte grey is widened to 8 bits: 1 bit 0/1 -> 0/255, 2 bits x 85, 4 bits x 17.
      {"png grey 1-bit",
       [] { return png_of(8, 1, 1, PNG_COLOR_TYPE_GRAY, {0b10100000}); },
       kGrey8,
       8,
       1,
       {255, 0, 255, 0, 0, 0, 0, 0}},
      {"png grey 2-bit",
       [] { return png_of(4, 1, 2, PNG_COLOR_TYPE_GRAY, {0b00011011}); },
       kGrey8,
       4,
       1,
       {0, 85, 170, 255}},
      {"png grey 4-bit", [] { return png_of(2, 1, 4, PNG_COLOR_TYPE_GRAY, {0x1F}); }, kGrey8, 2, 1, {17, 255}},
      {"png grey 8-bit",
       [] {
         // At 8 bits the samples pass through unchanged, so 7 and 200 come back as they were
         // written.
         return png_of(2, 1, 8, PNG_COLOR_TYPE_GRAY, {7, 200});
       },
       kGrey8,
       2,
       1,
       {7, 200}},
      {"png grey 16-bit",
       [] {
         // A 16-bit sample comes back as the same two bytes in the order written, high byte first.
         return png_of(1, 1, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34});
       },
       kGrey16,
       1,
       1,
       {0x12, 0x34}},
      {"png grey with tRNS gains alpha",
       [] {
         // The tRNS bytes 0, 7 name the 16-bit grey value 7 as transparent, so the first pixel
         // gets alpha 0 and the 200 pixel gets 255.
         return png_of(2, 1, 8, PNG_COLOR_TYPE_GRAY, {7, 200}, {}, {0, 7});
       },
       kGreyAlpha8,
       2,
       1,
       {7, 0, 200, 255}},
      {"png grey alpha 8-bit",
       [] {
         return png_of(1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {9, 128});
       },
       kGreyAlpha8,
       1,
       1,
       {9, 128}},
      {"png grey alpha 16-bit",
       [] {
         return png_of(1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {1, 2, 3, 4});
       },
       kGreyAlpha16,
       1,
       1,
       {1, 2, 3, 4}},
      {"png rgb 8-bit",
       [] {
         return png_of(1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3});
       },
       kDecodedRgb8,
       1,
       1,
       {1, 2, 3}},
      {"png rgb 16-bit",
       [] {
         return png_of(1, 1, 16, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6});
       },
       kRgb16,
       1,
       1,
       {1, 2, 3, 4, 5, 6}},
      {"png rgb with tRNS gains alpha",
       [] {
         // The tRNS bytes are three 16-bit values 1, 2, 3, matching only the first pixel, which
         // becomes transparent while the second stays opaque.
         return png_of(2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}, {}, {0, 1, 0, 2, 0, 3});
       },
       kRgba8,
       2,
       1,
       {1, 2, 3, 0, 4, 5, 6, 255}},
      {"png rgba 8-bit",
       [] {
         return png_of(1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 4});
       },
       kRgba8,
       1,
       1,
       {1, 2, 3, 4}},
      {"png rgba 16-bit",
       [] {
         return png_of(1, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 4, 5, 6, 7, 8});
       },
       kRgba16,
       1,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"png palette becomes rgb",
       [] {
         // Pixel indices 1 then 0 pick the second and first palette entries, giving 40, 50, 60
         // before 10, 20, 30.
         return png_of(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {10, 20, 30, 40, 50, 60});
       },
       kDecodedRgb8,
       2,
       1,
       {40, 50, 60, 10, 20, 30}},
      {"png 4-bit palette with tRNS becomes rgba",
       [] {
         // The byte 0x01 holds index 0 in its high nibble and index 1 in its low one; the single
         // tRNS entry gives entry 0 alpha 100 and entry 1 keeps 255.
         return png_of(2, 1, 4, PNG_COLOR_TYPE_PALETTE, {0x01}, {10, 20, 30, 40, 50, 60}, {100});
       },
       kRgba8,
       2,
       1,
       {10, 20, 30, 100, 40, 50, 60, 255}},
      {"png interlaced rgb", [rgb] { return png_of(8, 6, 8, PNG_COLOR_TYPE_RGB, rgb.pixels, {}, {}, true); },
       kDecodedRgb8, 8, 6, rgb.pixels},
      {"jpeg grey", [grey] { return testing::jpeg_file(grey); }, kGrey8, 8, 6, {}},
      {"jpeg colour", [rgb] { return testing::jpeg_file(rgb); }, kDecodedRgb8, 8, 6, {}},
      {"jpeg progressive", [rgb] { return testing::jpeg_file(rgb, 90, true); }, kDecodedRgb8, 8, 6, {}},
      {"jpeg cmyk becomes rgb",
       [] { return testing::jpeg_file(testing::solid_image(8, 6, kRgba8, 200), 90, false, true); },
       kDecodedRgb8,
       8,
       6,
       {}},
      {"webp lossless rgb", [rgb] { return testing::webp_file(rgb, true); }, kDecodedRgb8, 8, 6, rgb.pixels},
      {"webp lossless rgba", [rgba] { return testing::webp_file(rgba, true); }, kRgba8, 8, 6, rgba.pixels},
      {"webp lossy rgb", [rgb] { return testing::webp_file(rgb, false); }, kDecodedRgb8, 8, 6, {}},
      {"webp lossy rgba", [rgba] { return testing::webp_file(rgba, false); }, kRgba8, 8, 6, {}},
      {"webp animation gives its first frame",
       [rgba] { return testing::animated_webp_file(rgba, testing::rgba_image(8, 6, 1, 2, 3, 255)); }, kRgba8, 8, 6,
       rgba.pixels},
  };
  return cases;
}

TEST(ImageDecoder, DecodesEachFormatToItsOwnLayout) {
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.file();
    auto decoded = decode_image(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(layout_name(decoded->layout), layout_name(c.layout));
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    // The buffer has no padding beyond whole rows: its size is exactly row_bytes times height.
    EXPECT_EQ(decoded->pixels.size(), decoded->row_bytes() * decoded->height);
    // Lossy cases leave samples empty, so only their layout and size are checked here.
    if (!c.samples.empty()) {
      EXPECT_EQ(decoded->pixels, c.samples);
    }
  }
}

TEST(ImageDecoder, TheHeaderAloneTellsTheSizeAndLayoutOfTheDecode) {
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    // The header must already report the layout the full decode will produce, including tRNS and
    // palette expansion.
    auto header = read_image_header(c.file());
    ASSERT_TRUE(header.ok()) << header.error();
    EXPECT_EQ(layout_name(header->layout), layout_name(c.layout));
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
  }
  // A GIF signature and an empty input both fail rather than reporting a header.
  EXPECT_FALSE(read_image_header(Bytes{'G', 'I', 'F', '8', '9', 'a'}).ok());
  EXPECT_FALSE(read_image_header(Bytes{}).ok());
}

TEST(ImageDecoder, LossyFilesComeBackCloseToTheirPixels) {
  const ImageBuffer grey = testing::solid_image(16, 16, kGrey8, 77);
  // A 16 x 16 picture of one colour, filled three bytes at a time since the layout is 8-bit RGB.
  const ImageBuffer rgb = [] {
    ImageBuffer image = testing::solid_image(16, 16, kDecodedRgb8, 0);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
      image.pixels[i] = 200;
      image.pixels[i + 1] = 100;
      image.pixels[i + 2] = 50;
    }
    return image;
  }();
  struct Case {
    const char* name;
    Bytes file;
    Bytes pixel;
  };
  // 200 in every CMYK sample, read as Adobe's inverted ink: 200 * 200 / 255.
  const std::vector<Case> cases = {
      {"jpeg grey", testing::jpeg_file(grey, 95), {77}},
      {"jpeg colour", testing::jpeg_file(rgb, 95), {200, 100, 50}},
      {"jpeg cmyk", testing::jpeg_file(testing::solid_image(16, 16, kRgba8, 200), 95, false, true), {157, 157, 157}},
      {"webp lossy", testing::webp_file(rgb, false), {200, 100, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_image(c.file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // Row 8, column 8 is near the middle of the 16 x 16 picture; the column offset assumes one
    // byte per channel, so a pixel spans pixel.size() bytes.
    const std::uint8_t* centre = decoded->row(8) + 8 * c.pixel.size();
    // A tolerance of 4 per channel absorbs compression error; for CMYK the expected 157 is 200 *
    // 200 / 255 = 156.86 rounded.
    for (std::size_t i = 0; i < c.pixel.size(); ++i) EXPECT_NEAR(centre[i], c.pixel[i], 4) << "channel " << i;
  }
}

TEST(ImageDecoder, TellsTheFormatByContentAlone) {
  const ImageBuffer rgb = testing::pattern_image(4, 4, kDecodedRgb8);
  struct Case {
    const char* name;
    Bytes bytes;
    ImageFormat format;
  };
  // Every unknown case must also fail decoding with this exact message, including a PNG signature
  // one byte short and RIFF files that are not WebP or stop before their type.
  const std::vector<Case> cases = {
      {"png", png_of(1, 1, 8, PNG_COLOR_TYPE_GRAY, {0}), ImageFormat::png},
      {"jpeg", testing::jpeg_file(rgb), ImageFormat::jpeg},
      {"webp", testing::webp_file(rgb, true), ImageFormat::webp},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, ImageFormat::unknown},
      {"text", {'h', 'e', 'l', 'l', 'o'}, ImageFormat::unknown},
      {"empty", {}, ImageFormat::unknown},
      {"png signature cut short", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, ImageFormat::unknown},
      {"riff that is not webp", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, ImageFormat::unknown},
      {"riff cut before its type", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B'}, ImageFormat::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_image_format(c.bytes), c.format);
    if (c.format == ImageFormat::unknown) {
      auto decoded = decode_image(c.bytes);
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), "unrecognised image format");
    }
  }
}

TEST(ImageDecoder, EncodesAndDecodesEveryLayoutLosslessly) {
  // Every layout is written with encode_png and must decode back to the same layout, size and
  // bytes; 37 x 21 gives odd dimensions.
  for (PixelLayout layout : {kGrey8, kGrey16, kGreyAlpha8, kGreyAlpha16, kDecodedRgb8, kRgb16, kRgba8, kRgba16}) {
    SCOPED_TRACE(layout_name(layout));
    const ImageBuffer image = testing::pattern_image(37, 21, layout);
    auto png = encode_png(image);
    ASSERT_TRUE(png.ok()) << png.error();
    auto decoded = decode_image(*png);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->layout, layout);
    EXPECT_EQ(decoded->width, 37u);
    EXPECT_EQ(decoded->height, 21u);
    EXPECT_EQ(decoded->pixels, image.pixels);
  }
}

TEST(PngEncoder, RefusesABufferThatDoesNotMatchItsSize) {
  ImageBuffer empty;
  EXPECT_FALSE(encode_png(empty).ok());
  // A 4 x 4 RGB buffer needs 48 bytes; dropping one leaves 47, which the encoder must refuse.
  ImageBuffer short_buffer = testing::solid_image(4, 4, kDecodedRgb8, 1);
  short_buffer.pixels.pop_back();
  EXPECT_FALSE(encode_png(short_buffer).ok());
}

// --- Size limit -------------------------------------------------------------

std::size_t find_text(const Bytes& file, const std::string& text);

// Writes a 32-bit value high byte first; the four bytes from `at` must already exist, as
// operator[] does no bounds check.
void put_be32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

// Computes the bitwise CRC-32 that PNG chunks carry, one bit at a time without a lookup table.
std::uint32_t crc_of(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // folded in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// A small valid PNG whose header is rewritten to claim another size (the CRC
// mended, so only the size is wrong).
Bytes png_claiming(std::uint32_t width, std::uint32_t height, int depth, int type) {
  // Eight zero sample bytes cover one pixel of the widest layout, 16-bit RGBA, so any depth and
  // type can be built.
  Bytes file = png_of(1, 1, depth, type, Bytes(8, 0));
  // After the 8-byte signature come the header chunk's 4-byte length and 4-byte type, so its width
  // sits at offset 16 and its height at 20.
  put_be32(file, 16, width);
  put_be32(file, 20, height);
  // The chunk CRC covers the 4-byte type plus 13 bytes of header data, 17 bytes from offset 12,
  // and is stored right after them at offset 29.
  put_be32(file, 29, crc_of(file.data() + 12, 17));
  return file;
}

// A small baseline JPEG whose frame header claims another size.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  Bytes file = testing::jpeg_file(testing::solid_image(8, 8, kDecodedRgb8, 90));
  // The scan starts past the 2-byte start marker and stops while i + 8 is still inside the file,
  // so every byte written below exists.
  for (std::size_t i = 2; i + 8 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {
      // After the 0xFF 0xC0 marker come a 2-byte length and a 1-byte precision, so height is at i
      // + 5 and width at i + 7, each high byte first.
      file[i + 5] = static_cast<std::uint8_t>(height >> 8);
      file[i + 6] = static_cast<std::uint8_t>(height);
      file[i + 7] = static_cast<std::uint8_t>(width >> 8);
      file[i + 8] = static_cast<std::uint8_t>(width);
      return file;
    }
  }
  // With no such marker the failure is recorded and the file is returned unchanged.
  ADD_FAILURE() << "no frame header in the JPEG fixture";
  return file;
}

// An animated WebP header alone: the canvas size is all a decoder learns
// before it sets memory aside.
Bytes webp_animation_claiming(std::uint32_t width, std::uint32_t height) {
  // The RIFF size is left zero here and patched at the end; the extended chunk has 10 data bytes:
  // flags, three reserved bytes and the canvas size.
  Bytes file = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W',  'E', 'B', 'P',
                'V', 'P', '8', 'X', 10, 0, 0, 0, 0x12, 0,   0,   0};  // flags: animation and alpha
  // The canvas stores width minus one and height minus one as 3 little-endian bytes each, so
  // callers pass sizes from 1 up to 2^24.
  for (std::uint32_t v : {width - 1, height - 1}) {
    file.push_back(static_cast<std::uint8_t>(v));
    file.push_back(static_cast<std::uint8_t>(v >> 8));
    file.push_back(static_cast<std::uint8_t>(v >> 16));
  }
  // The animation chunk has 6 data bytes and no frame follows it, so only the header can be read.
  const Bytes anim = {'A', 'N', 'I', 'M', 6, 0, 0, 0, 255, 255, 255, 255, 0, 0};
  file.insert(file.end(), anim.begin(), anim.end());
  // The RIFF size counts everything after its first 8 bytes: 24 + 6 + 14 = 44 bytes gives 36,
  // stored little-endian.
  const auto riff = static_cast<std::uint32_t>(file.size() - 8);
  for (int k = 0; k < 4; ++k) file[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));
  return file;
}

// A small lossless WebP whose bitstream header claims another size.
Bytes lossless_webp_claiming(std::uint32_t width, std::uint32_t height) {
  Bytes file = testing::webp_file(testing::solid_image(4, 4, kDecodedRgb8, 50), true);
  // The 12-byte RIFF header and 8-byte chunk header put the lossless signature at offset 20, with
  // the 32-bit size field right after.
  EXPECT_EQ(file.at(20), 0x2F);  // the lossless signature
  // The top byte is widened before its shift by 24 so the result is built in unsigned 32-bit
  // arithmetic.
  std::uint32_t bits = file[21] | (file[22] << 8) | (file[23] << 16) | (std::uint32_t{file[24]} << 24);
  // Width minus one fills the low 14 bits and height minus one the next 14, while the top 4 bits
  // of the original field are kept; 16384 gives 16383, the largest 14-bit value.
  bits = (bits & 0xF0000000u) | (width - 1) | ((height - 1) << 14);
  for (int k = 0; k < 4; ++k) file[21 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  return file;
}

// A small lossy WebP whose frame header claims another size.
Bytes lossy_webp_claiming(std::uint16_t width, std::uint16_t height) {
  Bytes file = testing::webp_file(testing::solid_image(16, 16, kDecodedRgb8, 50), false);
  // The four bytes after the three-byte marker are taken as width and height, each 16 bits
  // little-endian.
  const std::size_t start = find_text(file, "\x9d\x01\x2a") + 3;
  file[start] = static_cast<std::uint8_t>(width);
  file[start + 1] = static_cast<std::uint8_t>(width >> 8);
  file[start + 2] = static_cast<std::uint8_t>(height);
  file[start + 3] = static_cast<std::uint8_t>(height >> 8);
  return file;
}

TEST(ImageDecoder, RefusesPixelBombsFromTheirHeaderAlone) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"png of 100000 x 100000 rgba", png_claiming(100000, 100000, 8, PNG_COLOR_TYPE_RGB_ALPHA)},
      // 65536 x 65536 x 8 bytes is 2^35: a 32-bit product would wrap to 0.
      {"png whose size wraps 32 bits", png_claiming(65536, 65536, 16, PNG_COLOR_TYPE_RGB_ALPHA)},
      {"png of the largest size the format allows", png_claiming(0x7FFFFFFF, 0x7FFFFFFF, 16, PNG_COLOR_TYPE_RGB_ALPHA)},
      {"png a single row too long", png_claiming(0x7FFFFFFF, 1, 8, PNG_COLOR_TYPE_RGB)},
      {"jpeg of 65500 x 65500", jpeg_claiming(65500, 65500)},
      {"webp animation of 16384 x 16384", webp_animation_claiming(16384, 16384)},
      {"lossless webp of 16384 x 16384", lossless_webp_claiming(16384, 16384)},
      {"lossy webp of 16383 x 16383", lossy_webp_claiming(16383, 16383)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file stays under 1000 bytes, so refusal must come from the header's claimed size rather
    // than from the data.
    ASSERT_LT(c.file.size(), 1000u);
    auto decoded = decode_image(c.file);
    ASSERT_FALSE(decoded.ok());
    // 100000 x 100000 RGBA would be 4 x 10^10 bytes; the error must name the memory limit, not a
    // damaged file.
    EXPECT_NE(decoded.error().find("needs more memory than the limit"), std::string::npos) << decoded.error();
  }
}

TEST(ImageDecoder, TheHeaderOfAPixelBombIsReadWithoutDecodingIt) {
  struct Case {
    const char* name;
    Bytes file;
    ImageHeader header;
  };
  const std::vector<Case> cases = {
      {"png rgba", png_claiming(100000, 100000, 8, PNG_COLOR_TYPE_RGB_ALPHA), {100000, 100000, kRgba8}},
      {"png rgb 16-bit", png_claiming(65536, 65536, 16, PNG_COLOR_TYPE_RGB), {65536, 65536, kRgb16}},
      {"jpeg", jpeg_claiming(65500, 65500), {65500, 65500, kDecodedRgb8}},
      {"lossless webp", lossless_webp_claiming(16384, 16384), {16384, 16384, kDecodedRgb8}},
      {"lossy webp", lossy_webp_claiming(16383, 16383), {16383, 16383, kDecodedRgb8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading only the header succeeds even for sizes the decode refuses, and reports the claimed
    // size and layout.
    auto header = read_image_header(c.file);
    ASSERT_TRUE(header.ok()) << header.error();
    EXPECT_EQ(header->width, c.header.width);
    EXPECT_EQ(header->height, c.header.height);
    EXPECT_EQ(layout_name(header->layout), layout_name(c.header.layout));
  }
}

TEST(ImageDecoder, AllowsExactlyTheLimitAndNotOneByteMore) {
  // 64 x 64 RGBA needs 16384 bytes.
  const ImageBuffer image = testing::pattern_image(64, 64, kRgba8);
  // 64 x 64 x 4 = 16384 bytes: decoding is allowed at exactly that limit and refused one byte
  // below it.
  for (const Bytes& file : {*encode_png(image), testing::webp_file(image, true)}) {
    EXPECT_TRUE(decode_image(file, {.max_bytes = 16384}).ok());
    EXPECT_FALSE(decode_image(file, {.max_bytes = 16383}).ok());
  }
  const Bytes jpeg = testing::jpeg_file(testing::pattern_image(64, 64, kDecodedRgb8));
  // The JPEG decodes to 8-bit RGB, so its limit is 64 x 64 x 3 = 12288 bytes.
  EXPECT_TRUE(decode_image(jpeg, {.max_bytes = 64 * 64 * 3}).ok());
  EXPECT_FALSE(decode_image(jpeg, {.max_bytes = 64 * 64 * 3 - 1}).ok());
}

// --- Damaged files ----------------------------------------------------------

Bytes truncated(Bytes file, std::size_t keep) {
  // Asking to keep more bytes than the file has leaves it whole.
  file.resize(std::min(keep, file.size()));
  return file;
}

Bytes with_byte(Bytes file, std::size_t at, std::uint8_t value) {
  // at() throws std::out_of_range rather than writing past the end.
  file.at(at) = value;
  return file;
}

// Returns the first offset where the text appears; when it is absent a test failure is recorded
// and 0 is returned.
std::size_t find_text(const Bytes& file, const std::string& text) {
  for (std::size_t i = 0; i + text.size() <= file.size(); ++i) {
    if (std::equal(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(i),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
      return i;
    }
  }
  ADD_FAILURE() << text << " not found";
  return 0;
}

TEST(ImageDecoder, DamagedFilesFailWithoutEndingTheProcess) {
  const ImageBuffer rgb = testing::pattern_image(96, 64, kDecodedRgb8);
  const ImageBuffer rgba = testing::pattern_image(96, 64, kRgba8);
  const Bytes png = *encode_png(rgb);
  const Bytes png16 = *encode_png(testing::pattern_image(96, 64, kRgba16));
  const Bytes jpeg = testing::jpeg_file(rgb);
  const Bytes progressive = testing::jpeg_file(rgb, 90, true);
  const Bytes lossy = testing::webp_file(rgb, false);
  const Bytes lossless = testing::webp_file(rgba, true);
  // The offset of the first chunk type "IDAT" anchors the cuts and damage that must land inside
  // the pixel data.
  const std::size_t idat = find_text(png, "IDAT");

  struct Case {
    std::string name;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"png signature only", truncated(png, 8)},
      {"png cut inside the header", truncated(png, 20)},
      {"png cut inside the pixels", truncated(png, png.size() / 2)},
      {"png cut before its end chunk's data", truncated(png, idat + 20)},
      {"16-bit png cut inside the pixels", truncated(png16, png16.size() / 2)},
      {"png with a damaged pixel chunk", with_byte(png, idat + 30, static_cast<std::uint8_t>(png[idat + 30] ^ 0x55))},
      {"png with a damaged header", with_byte(png, 13, 0x7F)},
      {"jpeg signature only", truncated(jpeg, 3)},
      {"jpeg cut inside the headers", truncated(jpeg, 100)},
      {"jpeg cut inside the pixels", truncated(jpeg, jpeg.size() / 2)},
      {"jpeg missing its last bytes", truncated(jpeg, jpeg.size() - 40)},
      {"progressive jpeg cut inside a scan", truncated(progressive, progressive.size() / 2)},
      {"jpeg with an end marker inside its data",
       with_byte(with_byte(jpeg, jpeg.size() / 2, 0xFF), jpeg.size() / 2 + 1, 0xD9)},
      {"jpeg followed by garbage instead of headers",
       [] {
         Bytes b = {0xFF, 0xD8, 0xFF};
         // i * 37 is truncated to a byte, giving 200 varied values after a start marker and one
         // 0xFF.
         for (int i = 0; i < 200; ++i) b.push_back(static_cast<std::uint8_t>(i * 37));
         return b;
       }()},
      {"webp header only", truncated(lossy, 12)},
      {"lossy webp cut inside the pixels", truncated(lossy, lossy.size() / 2)},
      {"lossless webp cut inside the pixels", truncated(lossless, lossless.size() / 2)},
      {"webp with a damaged chunk name", with_byte(lossy, 13, 'X')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_image(c.file);
    ASSERT_FALSE(decoded.ok());
    EXPECT_FALSE(decoded.error().empty());
  }
  // The decoders are left in a sound state: a good file still decodes.
  EXPECT_TRUE(decode_image(jpeg).ok());
  // Only the end marker missing: every pixel is there, so it is no damage.
  EXPECT_TRUE(decode_image(truncated(jpeg, jpeg.size() - 2)).ok());
  EXPECT_TRUE(decode_image(png).ok());
}

TEST(ImageDecoder, DecodersOnSeveralThreadsKeepTheirFailuresApart) {
  const ImageBuffer rgb = testing::pattern_image(64, 48, kDecodedRgb8);
  const Bytes good_png = *encode_png(rgb);
  const Bytes good_jpeg = testing::jpeg_file(rgb);
  const Bytes bad_png = truncated(good_png, good_png.size() / 2);
  const Bytes bad_jpeg = truncated(good_jpeg, good_jpeg.size() / 2);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each run 25 decodes of good and damaged files side by side; any result
    // disagreeing with the file's state is counted.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // (i + t) even picks the damaged file, so threads with different t fail on different
        // iterations: at i = 0, thread 0 fails and thread 1 succeeds.
        const bool fail = (i + t) % 2 == 0;
        // i % 4 below 2 picks PNG, otherwise JPEG, so both decoders run on every thread.
        const Bytes& file = (i % 4 < 2) ? (fail ? bad_png : good_png) : (fail ? bad_jpeg : good_jpeg);
        if (decode_image(file).ok() == fail) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ImageDecoder, AJpegToShrinkIsDecodedAtTheSmallestScaleThatStaysCloseToAreaAveraging) {
  struct Case {
    std::uint32_t width, height, decoded_width, decoded_height;
  };
  // A scale is taken when its blocks tile the picture and at least a two to
  // one area average still follows it.
  const std::vector<Case> cases = {
      {4096, 4096, 2048, 2048},  // a half: a quarter would leave no averaging of its own
      {4096, 2048, 4096, 2048},  // a half would leave less than two to one on the height
      {8200, 1024, 8200, 1024},  // no smaller scale keeps the height
      {8200, 8200, 2050, 2050},  // a quarter: an eighth would leave too little
      {8194, 8194, 4097, 4097},  // a half: a quarter's blocks would not tile it
      {1000, 600, 1000, 600},    // enlarged later: decoded whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Bytes jpeg = testing::jpeg_file(testing::solid_image(c.width, c.height, {ColorChannels::grey, 8}, 90));
    const auto decoded = decode_image_to_shrink(jpeg, 1024, 1024);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, c.decoded_width);
    EXPECT_EQ(decoded->height, c.decoded_height);
    // The picture is one solid grey, so the middle sample must stay within 1 of 90 at any scale.
    EXPECT_NEAR(decoded->pixels[decoded->pixels.size() / 2], 90, 1);
  }
  // The limit still counts the whole picture, not the smaller one decoded.
  const Bytes big = testing::jpeg_file(testing::solid_image(4096, 4096, {ColorChannels::grey, 8}, 90));
  // The whole 4096 x 4096 grey picture is 16777216 bytes: one byte below is refused, exactly that
  // is allowed, even though only a quarter of it is decoded.
  EXPECT_FALSE(decode_image_to_shrink(big, 1024, 1024, {.max_bytes = 4096u * 4096 - 1}).ok());
  EXPECT_TRUE(decode_image_to_shrink(big, 1024, 1024, {.max_bytes = 4096u * 4096}).ok());
}

}  // namespace
}  // namespace tavik::platform
