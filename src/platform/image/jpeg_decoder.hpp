#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/image/image_buffer.hpp"
#include "platform/image/image_row_sink.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Decodes one JPEG file held in memory; see decode_image for the layouts and
// the size limit. With `shrink_to` set, the picture is decoded at the smallest
// of 1/2, 1/4 and 1/8 of its size that still covers that width and height (or
// whole, when none does): the inverse transform then averages the blocks
// itself, far faster than decoding every pixel to average them afterwards.
// The size limit is checked against the whole picture all the same.
struct ShrinkTarget {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<ImageBuffer, std::string> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes,
                                             std::optional<ShrinkTarget> shrink_to = std::nullopt);

// As decode_jpeg, handing the rows to `sink` as they are decoded.
Result<Unit, std::string> decode_jpeg_rows(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes,
                                           std::optional<ShrinkTarget> shrink_to, ImageRowSink& sink);

}  // namespace tavik::platform
