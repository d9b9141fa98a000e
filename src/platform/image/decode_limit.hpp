#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/image/image_buffer.hpp"

namespace tavik::platform {

// Why a picture of this size and layout may not be decoded under `max_bytes`
// (an empty size, or more pixel memory than allowed), or nothing when it may.
std::optional<std::string> decode_size_refusal(std::uint64_t width, std::uint64_t height, PixelLayout layout,
                                               std::uint64_t max_bytes);

}  // namespace tavik::platform
