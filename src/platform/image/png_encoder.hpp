#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/image_buffer.hpp"
#include "platform/image/png_row_encoder.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Encodes a picture as a PNG file in memory, in the picture's own layout (grey,
// grey with alpha, RGB or RGBA, 8 or 16 bits). Fast zlib compression with the
// filter chosen row by row: these files are sent once, not archived. Pictures
// of any width and height are written, up to PNG's own limit. Only the
// pixels are written, no metadata. Failures come back as libpng's text.
// Run-length matching suits the photographs and small test pictures this is
// mostly given; see PngMatching.
Result<std::vector<std::uint8_t>, std::string> encode_png(const ImageBuffer& image,
                                                          PngMatching matching = PngMatching::runs);

}  // namespace tavik::platform
