#include "platform/image/image_decoder.hpp"

#include <new>

#include "platform/image/image_format.hpp"
#include "platform/image/jpeg_decoder.hpp"
#include "platform/image/png_decoder.hpp"
#include "platform/image/webp_decoder.hpp"

namespace tavik::platform {

namespace {

Result<ImageBuffer, std::string> decode_any(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes,
                                           std::optional<ShrinkTarget> shrink_to) {
  // The pixel buffer, up to the limit, may still be more than the machine can
  // give at that moment; that is a failed decode, not a failed program.
  try {
    switch (detect_image_format(bytes)) {
      case ImageFormat::png:
        return decode_png(bytes, max_bytes);
      case ImageFormat::jpeg:
        return decode_jpeg(bytes, max_bytes, shrink_to);
      case ImageFormat::webp:
        return decode_webp(bytes, max_bytes);
      case ImageFormat::unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    return make_err(std::string("out of memory for the decoded image"));
  }
  return make_err(std::string("unrecognised image format"));
}

}  // namespace

Result<ImageBuffer, std::string> decode_image(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  return decode_any(bytes, max_bytes, std::nullopt);
}

Result<ImageBuffer, std::string> decode_image_to_shrink(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                        std::uint32_t height, std::uint64_t max_bytes) {
  return decode_any(bytes, max_bytes, ShrinkTarget{width, height});
}

}  // namespace tavik::platform
