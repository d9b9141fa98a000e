#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/image/decode_controls.hpp"
#include "platform/image/image_buffer.hpp"
#include "platform/image/image_row_sink.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Decodes one JPEG file held in memory; see decode_image for the layouts, the
// size limit, the budget and the stop request (seen before each row, and
// while a progressive file's scans are read in). With `shrink_to` set, the
// picture is decoded at the smallest of 1/2, 1/4 and 1/8 of its size that
// still covers that width and height (or whole, when none does): the inverse
// transform then averages the blocks itself, far faster than decoding every
// pixel to average them afterwards.
// The size limit is checked against the whole picture all the same; the
// budget counts the picture as decoded.
struct ShrinkTarget {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<ImageBuffer, std::string> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                             std::optional<ShrinkTarget> shrink_to = std::nullopt);

// As decode_jpeg, handing the rows to `sink` as they are decoded.
Result<Unit, std::string> decode_jpeg_rows(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                           std::optional<ShrinkTarget> shrink_to, ImageRowSink& sink);

// The whole picture's size and output layout from the header, without
// decoding a pixel.
Result<ImageHeader, std::string> read_jpeg_image_header(std::span<const std::uint8_t> bytes);

}  // namespace tavik::platform
