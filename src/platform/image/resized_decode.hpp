#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/area_resize.hpp"
#include "platform/image/image_decoder.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Decodes a picture and resizes it to width × height as resize_area does, in
// one pass: every decoded row goes straight into an AreaResizer, so the
// picture is held whole only where decode_image_rows must hold it, and a large
// JPEG is decoded at a reduced scale as decode_image_to_shrink decodes it. The
// pixels are those of resize_area on decode_image_to_shrink's picture. Each
// output row goes to `sink` in order; a decode that fails part way has already
// handed some rows on.
Result<Unit, std::string> decode_resized(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                                         AreaResizer::RowSink sink, const DecodeControls& controls = {});

}  // namespace tavik::platform
