#pragma once

#include <cstdint>

#include "platform/image/image_buffer.hpp"

namespace tavik::platform {

// The picture resized to exactly width × height as 8-bit RGBA, whatever its
// own layout and aspect ratio. Shrinking averages the source pixels that each
// output pixel's box covers, weighted by how much of each it covers; enlarging
// blends the two nearest source pixels along each axis. Colours are averaged
// weighted by their alpha, so the colour of transparent pixels does not bleed
// into visible ones. A picture already of that size is only converted.
//
// The source is converted one row at a time and only a few resized rows are
// kept, so the memory used beyond the two pictures does not grow with the
// source's size.
ImageBuffer resize_area(const ImageBuffer& source, std::uint32_t width, std::uint32_t height);

}  // namespace tavik::platform
