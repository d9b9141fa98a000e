#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/image_buffer.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Decodes one JPEG file held in memory; see decode_image for the layouts and
// the size limit.
Result<ImageBuffer, std::string> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes);

}  // namespace tavik::platform
