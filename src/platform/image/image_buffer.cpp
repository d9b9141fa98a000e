/*
 * Sizes pixels from a layout as channel count times bytes per sample, gives overflow-checked
 * totals for a whole picture, and builds filled 8-bit RGBA images.
 */
#include "platform/image/image_buffer.hpp"

#include <limits>

namespace tavik::platform {

std::size_t channel_count(ColorChannels channels) {
  switch (channels) {
    case ColorChannels::grey:
      return 1;
    case ColorChannels::grey_alpha:
      return 2;
    case ColorChannels::rgb:
      return 3;
    case ColorChannels::rgba:
      return 4;
  }
  // Reached only for a value outside the enumerators, which counts as four channels.
  return 4;
}

bool has_alpha(ColorChannels channels) {
  return channels == ColorChannels::grey_alpha || channels == ColorChannels::rgba;
}

std::size_t bytes_per_pixel(PixelLayout layout) {
  return channel_count(layout.channels) * (layout.bits_per_sample / 8u);
}

std::optional<std::uint64_t> pixel_buffer_bytes(std::uint64_t width, std::uint64_t height, PixelLayout layout) {
  const std::uint64_t pixel = bytes_per_pixel(layout);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Each product is checked by division before it is formed: width 2^32 and height 2^32 would wrap
  // to 0, so nothing is returned instead.
  if (width != 0 && height > kMax / width) return std::nullopt;
  const std::uint64_t pixels = width * height;
  if (pixel != 0 && pixels > kMax / pixel) return std::nullopt;
  return pixels * pixel;
}

ImageBuffer make_rgba8_image(std::uint32_t width, std::uint32_t height, std::uint8_t fill) {
  ImageBuffer image;
  image.width = width;
  image.height = height;
  image.layout = kRgba8;
  image.pixels.assign(image.row_bytes() * height, fill);
  return image;
}

}  // namespace tavik::platform
