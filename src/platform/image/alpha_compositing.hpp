#pragma once

#include <cstdint>

#include "platform/image/image_buffer.hpp"

namespace tavik::platform {

// Draws `image` onto `canvas` with its top-left corner at (x, y), source over
// destination: an opaque pixel replaces the canvas pixel, a fully transparent
// one leaves it, any other is blended over it. Both are 8-bit RGBA with
// straight (not premultiplied) alpha; the parts outside the canvas are cut off.
void draw_over(ImageBuffer& canvas, const ImageBuffer& image, std::uint32_t x, std::uint32_t y);

// `count` 8-bit RGBA pixels from `source` drawn over as many at `target`, as
// draw_over draws each pixel.
void draw_row_over(std::uint8_t* target, const std::uint8_t* source, std::uint32_t count);

}  // namespace tavik::platform
