/*
 * Encodes a whole in-memory picture as PNG by driving a PngRowEncoder whose byte sink appends each
 * compressed byte to one growing vector, fed every row in order; the vector is returned only if
 * all rows and finish succeed.
 */
#include "platform/image/png_encoder.hpp"

#include "platform/image/png_row_encoder.hpp"

namespace tavik::platform {

Result<std::vector<std::uint8_t>, std::string> encode_png(const ImageBuffer& image, PngMatching matching) {
  const std::uint8_t bits = image.layout.bits_per_sample;
  if (image.width == 0 || image.height == 0 || (bits != 8 && bits != 16) ||
      image.pixels.size() != image.row_bytes() * image.height) {
    return make_err(std::string("the image to encode is empty or malformed"));
  }
  std::vector<std::uint8_t> out;
  PngRowEncoder encoder(
      [&out](const std::uint8_t* bytes, std::size_t count) { out.insert(out.end(), bytes, bytes + count); }, matching);
  bool written = encoder.start(image.width, image.height, image.layout);
  // The loop stops at the first failed row, and finish is then skipped; encoder.error() holds the
  // reason.
  for (std::uint32_t y = 0; written && y < image.height; ++y) written = encoder.write_row(image.row(y));
  if (!written || !encoder.finish()) return make_err(encoder.error());
  return out;
}

}  // namespace tavik::platform
