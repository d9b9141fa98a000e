#pragma once

#include <cstdint>
#include <span>

namespace tavik::platform {

enum class ImageFormat { unknown, png, jpeg, webp };

// The format of an encoded picture, told by its leading bytes alone.
ImageFormat detect_image_format(std::span<const std::uint8_t> bytes);

}  // namespace tavik::platform
