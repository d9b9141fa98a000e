#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "models/app_error.hpp"
#include "platform/result.hpp"

namespace tavik::services {

// The refusal of a picture whose pixels, in the layout it decodes to, need
// more memory than one decode may set aside: "图片尺寸过大（W × H 像素），
// 超出可处理的上限，未导入。".
std::string oversized_input_image_message(std::uint64_t width, std::uint64_t height);

// Refuses, from its header alone, a picture that a generation could never
// decode because of its size, so that it is not imported only to fail at
// every submission. A header that cannot be read passes: the decode at
// submission reports what is wrong with the file.
Result<Unit, models::AppError> check_input_image_decode_size(std::span<const std::uint8_t> bytes);

}  // namespace tavik::services
