#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavik::platform {

// The channels of one pixel, in the order they are stored.
enum class ColorChannels : std::uint8_t { grey, grey_alpha, rgb, rgba };

// How the samples of a picture are laid out: which channels, and 8 or 16 bits
// per sample.
struct PixelLayout {
  ColorChannels channels = ColorChannels::rgba;
  std::uint8_t bits_per_sample = 8;

  bool operator==(const PixelLayout&) const = default;
};

inline constexpr PixelLayout kRgba8{ColorChannels::rgba, 8};

std::size_t channel_count(ColorChannels channels);
bool has_alpha(ColorChannels channels);
std::size_t bytes_per_pixel(PixelLayout layout);

// What a picture's header says, read without decoding a pixel: its size and
// the layout its decode gives.
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout;
};

// The bytes a picture of this size and layout needs, worked out in 64-bit
// arithmetic so that no header can make it wrap; nothing when it would not
// fit in 64 bits at all.
std::optional<std::uint64_t> pixel_buffer_bytes(std::uint64_t width, std::uint64_t height, PixelLayout layout);

// A decoded picture: rows top to bottom, each row's pixels left to right with
// no padding. 16-bit samples are stored most significant byte first, the order
// PNG files use, so a buffer goes to the PNG encoder as it is.
struct ImageBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout;
  std::vector<std::uint8_t> pixels;

  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * bytes_per_pixel(layout); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * row_bytes(); }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * row_bytes(); }
};

// An 8-bit RGBA picture of the given size with every sample set to `fill`.
ImageBuffer make_rgba8_image(std::uint32_t width, std::uint32_t height, std::uint8_t fill);

}  // namespace tavik::platform
