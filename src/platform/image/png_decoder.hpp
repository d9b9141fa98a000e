#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/decode_controls.hpp"
#include "platform/image/image_buffer.hpp"
#include "platform/image/image_row_sink.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Decodes one PNG file held in memory; see decode_image for the layouts, the
// size limit, the budget and the stop request (seen before each row).
Result<ImageBuffer, std::string> decode_png(std::span<const std::uint8_t> bytes, const DecodeControls& controls);

// As decode_png, handing the rows to `sink` as they are decoded; only an
// interlaced picture is decoded whole first.
Result<Unit, std::string> decode_png_rows(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                          ImageRowSink& sink);

// The size and output layout from the header, without decoding a pixel.
Result<ImageHeader, std::string> read_png_image_header(std::span<const std::uint8_t> bytes);

}  // namespace tavik::platform
