/*
 * Refuses a decode whose size is empty or whose pixel buffer would exceed max_bytes, naming the
 * dimensions and the limit in the message.
 */
#include "platform/image/decode_limit.hpp"

namespace tavik::platform {

std::optional<std::string> decode_size_refusal(std::uint64_t width, std::uint64_t height, PixelLayout layout,
                                               std::uint64_t max_bytes) {
  if (width == 0 || height == 0) return "the image has no pixels";
  const auto bytes = pixel_buffer_bytes(width, height, layout);
  // A size too large for pixel_buffer_bytes to express counts as over the limit.
  if (!bytes || *bytes > max_bytes) {
    return "the image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels needs more memory than the limit of " + std::to_string(max_bytes) + " bytes";
  }
  return std::nullopt;
}

}  // namespace tavik::platform
