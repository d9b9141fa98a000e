#include "platform/image/alpha_compositing.hpp"

#include <algorithm>
#include <cstring>

namespace tavik::platform {

namespace {

void blend_pixel(std::uint8_t* dst, const std::uint8_t* src) {
  const std::uint32_t sa = src[3];
  if (sa == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  if (sa == 0) return;
  // The usual straight-alpha formulas with both sides scaled by 255 so that
  // they stay in integers: out_a = sa + da (1 - sa), and each colour is the
  // alpha-weighted mean of source and destination.
  const std::uint32_t da = dst[3];
  const std::uint32_t rest = 255 - sa;
  const std::uint32_t weight = sa * 255 + da * rest;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t value = src[c] * sa * 255 + dst[c] * da * rest;
    dst[c] = static_cast<std::uint8_t>((value + weight / 2) / weight);
  }
  dst[3] = static_cast<std::uint8_t>((weight + 127) / 255);
}

}  // namespace

void draw_row_over(std::uint8_t* target, const std::uint8_t* source, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, target += 4, source += 4) blend_pixel(target, source);
}

void draw_over(ImageBuffer& canvas, const ImageBuffer& image, std::uint32_t x, std::uint32_t y) {
  if (x >= canvas.width || y >= canvas.height) return;
  const std::uint32_t width = std::min(image.width, canvas.width - x);
  const std::uint32_t height = std::min(image.height, canvas.height - y);
  for (std::uint32_t row = 0; row < height; ++row) {
    draw_row_over(canvas.row(y + row) + std::size_t{x} * 4, image.row(row), width);
  }
}

}  // namespace tavik::platform
