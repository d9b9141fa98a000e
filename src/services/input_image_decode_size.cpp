/*
 * Screens an imported picture by its header alone: when the header can be read and the shared
 * decode-size rule refuses its width, height and layout, the import fails with "invalid_request"
 * and a message giving both sides.
 */
#include "services/input_image_decode_size.hpp"

#include "platform/image/decode_controls.hpp"
#include "platform/image/decode_limit.hpp"
#include "platform/image/image_decoder.hpp"

namespace tavik::services {

std::string oversized_input_image_message(std::uint64_t width, std::uint64_t height) {
  // Both sides are printed as plain decimal numbers, so a 40000 by 30000 header gives
  // "图片尺寸过大（40000 × 30000 像素），超出可处理的上限，未导入。".
  return "图片尺寸过大（" + std::to_string(width) + " × " + std::to_string(height) +
         " 像素），超出可处理的上限，未导入。";
}

Result<Unit, models::AppError> check_input_image_decode_size(std::span<const std::uint8_t> bytes) {
  auto header = platform::read_image_header(bytes);
  if (!header) return Unit{};
  // The same rule, and the same limit, as every decode of a reference image.
  if (platform::decode_size_refusal(header->width, header->height, header->layout, platform::kMaxDecodedImageBytes)) {
    return make_err(models::new_app_error_from_string(models::error_code::kInvalidRequest,
                                                      oversized_input_image_message(header->width, header->height)));
  }
  return Unit{};
}

}  // namespace tavik::services
