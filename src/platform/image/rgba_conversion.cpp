/*
 * Converts pixels of any supported layout to 8-bit RGBA. pixels_to_rgba8 converts a run of pixels,
 * row_to_rgba8 applies it to one picture row, and to_rgba8 fills a new RGBA picture row by row.
 */
#include "platform/image/rgba_conversion.hpp"

#include <cstring>

namespace tavik::platform {

namespace {

std::uint8_t sample_to_8(const std::uint8_t* sample, bool wide) {
  if (!wide) return *sample;
  const std::uint32_t value = (std::uint32_t{sample[0]} << 8) | sample[1];
  // Read high byte first and rounded to nearest: 0x8080 = 32896 gives (32896·255 + 32767) / 65535
  // = 128, and 65535 gives 255.
  return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
}

}  // namespace

void pixels_to_rgba8(const std::uint8_t* in, PixelLayout layout, std::size_t count, std::uint8_t* out) {
  if (layout == kRgba8) {
    std::memcpy(out, in, count * 4);
    return;
  }
  const bool wide = layout.bits_per_sample == 16;
  // step is one sample's byte width and pixel a whole pixel's, so `in` advances a pixel per loop
  // while `out` advances four bytes.
  const std::size_t step = wide ? 2 : 1;
  const std::size_t pixel = bytes_per_pixel(layout);
  for (std::size_t x = 0; x < count; ++x, in += pixel, out += 4) {
    switch (layout.channels) {
      case ColorChannels::grey:
        out[0] = out[1] = out[2] = sample_to_8(in, wide);
        out[3] = 255;
        break;
      case ColorChannels::grey_alpha:
        out[0] = out[1] = out[2] = sample_to_8(in, wide);
        out[3] = sample_to_8(in + step, wide);
        break;
      case ColorChannels::rgb:
        out[0] = sample_to_8(in, wide);
        out[1] = sample_to_8(in + step, wide);
        out[2] = sample_to_8(in + 2 * step, wide);
        out[3] = 255;
        break;
      case ColorChannels::rgba:
        out[0] = sample_to_8(in, wide);
        out[1] = sample_to_8(in + step, wide);
        out[2] = sample_to_8(in + 2 * step, wide);
        out[3] = sample_to_8(in + 3 * step, wide);
        break;
    }
  }
}

void row_to_rgba8(const ImageBuffer& image, std::uint32_t y, std::uint8_t* out) {
  pixels_to_rgba8(image.row(y), image.layout, image.width, out);
}

ImageBuffer to_rgba8(const ImageBuffer& image) {
  ImageBuffer out = make_rgba8_image(image.width, image.height, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) row_to_rgba8(image, y, out.row(y));
  return out;
}

}  // namespace tavik::platform
