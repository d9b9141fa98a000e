#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/image_buffer.hpp"

namespace tavik::platform {

// `count` pixels of the given layout, starting at `in`, as 8-bit RGBA into
// `out` (count × 4 bytes), converted as row_to_rgba8 does.
void pixels_to_rgba8(const std::uint8_t* in, PixelLayout layout, std::size_t count, std::uint8_t* out);

// One row of a picture of any layout as 8-bit RGBA, into `out` (width × 4
// bytes): grey becomes equal red, green and blue, a missing alpha becomes 255,
// 16-bit samples are scaled to 8 bits with rounding.
void row_to_rgba8(const ImageBuffer& image, std::uint32_t y, std::uint8_t* out);

// The whole picture as 8-bit RGBA, converted as row_to_rgba8 does.
ImageBuffer to_rgba8(const ImageBuffer& image);

}  // namespace tavik::platform
