#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/image_buffer.hpp"

// Encoded pictures made at test time with the image libraries themselves, so
// the tests carry no binary files.
namespace tavik::testing {

using Bytes = std::vector<std::uint8_t>;

// A PNG written with exactly the given header values. `samples` are the packed
// rows as PNG stores them (sub-byte grey and palette indices packed, 16-bit
// samples most significant byte first). `palette` holds RGB triples; `trns` is
// the raw content of a tRNS chunk (palette alphas, or a 2- or 6-byte colour).
struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int bit_depth = 8;
  int color_type = 0;
  bool interlaced = false;
  Bytes samples;
  Bytes palette;
  Bytes trns;
  std::string text;  // written as a tEXt chunk when not empty
};
Bytes png_file(const PngSpec& spec);

// A one-pixel PNG of the given depth and colour type whose header claims
// `width` x `height`: its header reads as that size, its pixels never decode.
Bytes png_claiming(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type);

// A JPEG of an 8-bit grey or RGB picture, or of raw CMYK samples (4 bytes a
// pixel, written with an Adobe marker) when `cmyk` is set.
Bytes jpeg_file(const platform::ImageBuffer& image, int quality = 90, bool progressive = false, bool cmyk = false);

// A WebP of an 8-bit RGB or RGBA picture, lossless or lossy.
Bytes webp_file(const platform::ImageBuffer& image, bool lossless);

// An animated WebP of two frames of the same size; the first is `first`.
Bytes animated_webp_file(const platform::ImageBuffer& first, const platform::ImageBuffer& second);

// A picture of the given layout whose every pixel holds `sample` in every
// channel (for 16 bits: `sample` in both bytes).
platform::ImageBuffer solid_image(std::uint32_t width, std::uint32_t height, platform::PixelLayout layout,
                                  std::uint8_t sample);

// A picture of the given layout with smooth gradients and some texture, so
// resizing and compression have something to work on.
platform::ImageBuffer pattern_image(std::uint32_t width, std::uint32_t height, platform::PixelLayout layout);

// An 8-bit RGBA picture filled with one colour.
platform::ImageBuffer rgba_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                 std::uint8_t b, std::uint8_t a);

// The pixel at (x, y) of an 8-bit RGBA picture.
std::vector<int> rgba_at(const platform::ImageBuffer& image, std::uint32_t x, std::uint32_t y);

}  // namespace tavik::testing
