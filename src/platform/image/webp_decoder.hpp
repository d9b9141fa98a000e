#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/decode_controls.hpp"
#include "platform/image/image_buffer.hpp"
#include "platform/image/image_row_sink.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Decodes one WebP file held in memory; see decode_image for the layouts, the
// size limit, the budget and the stop request (seen between pieces of the
// file). An animation gives its first frame as it is shown on the canvas.
// The headers are read through before anything is decoded: a frame that is
// missing, cut off or does not fit the canvas is refused from them, and the
// chunks after the first frame are never read. The budget counts the canvas
// and what libwebp holds beside it while decoding (a lossless frame is
// decoded whole into 32-bit pixels first).
Result<ImageBuffer, std::string> decode_webp(std::span<const std::uint8_t> bytes, const DecodeControls& controls);

// As decode_webp, handing the rows of the decoded canvas to `sink`. The canvas
// takes memory only as the decoder writes it, so a file that fails early
// costs little.
Result<Unit, std::string> decode_webp_rows(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                           ImageRowSink& sink);

// The canvas's size and output layout from the header, without decoding a
// pixel or reading the frames' chunks.
Result<ImageHeader, std::string> read_webp_image_header(std::span<const std::uint8_t> bytes);

}  // namespace tavik::platform
