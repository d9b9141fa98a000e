#include "platform/image/image_decoder.hpp"

#include "platform/image/image_format.hpp"
#include "platform/image/jpeg_decoder.hpp"
#include "platform/image/png_decoder.hpp"
#include "platform/image/webp_decoder.hpp"

namespace tavik::platform {

Result<ImageBuffer, std::string> decode_image(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  switch (detect_image_format(bytes)) {
    case ImageFormat::png:
      return decode_png(bytes, max_bytes);
    case ImageFormat::jpeg:
      return decode_jpeg(bytes, max_bytes);
    case ImageFormat::webp:
      return decode_webp(bytes, max_bytes);
    case ImageFormat::unknown:
      break;
  }
  return make_err(std::string("unrecognised image format"));
}

}  // namespace tavik::platform
