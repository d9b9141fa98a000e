#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/image_buffer.hpp"
#include "platform/image/image_row_sink.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// The most pixel memory one decode may set aside (512 MiB).
inline constexpr std::uint64_t kMaxDecodedImageBytes = 536'870'912;

// Decodes a PNG, JPEG or WebP picture, the format told by its content. The
// result keeps the picture's own layout: a palette becomes RGB (RGBA with a
// transparency chunk), grey of fewer than 8 bits becomes 8-bit grey, 16-bit
// PNG samples stay 16-bit, grey with alpha stays grey with alpha; JPEG gives
// 8-bit grey or RGB (CMYK is turned into RGB); WebP gives 8-bit RGB, or RGBA
// when it carries alpha (the first frame of an animation). Colour profiles,
// gamma and orientation tags are ignored.
//
// The size the pixels need is checked against `max_bytes` from the header,
// before any pixel memory is set aside. Every failure, a corrupt or truncated
// file included, comes back as the library's text; none ends the process.
Result<ImageBuffer, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                              std::uint64_t max_bytes = kMaxDecodedImageBytes);

// As decode_image, for a picture that is then shrunk to width × height by
// area averaging: a JPEG large enough is decoded at a half, a quarter or an
// eighth of its size, never below width × height (see decode_jpeg).
Result<ImageBuffer, std::string> decode_image_to_shrink(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                        std::uint32_t height,
                                                        std::uint64_t max_bytes = kMaxDecodedImageBytes);

// As decode_image, handing the rows to `sink` as they are decoded instead of
// keeping them: a PNG stored without interlacing and a JPEG are never held
// whole; an interlaced PNG and a WebP are decoded whole first. The size limit
// holds all the same. A decode that fails part way has already handed some
// rows on; what the sink throws is thrown on once the decoder is closed.
Result<Unit, std::string> decode_image_rows(std::span<const std::uint8_t> bytes, ImageRowSink& sink,
                                            std::uint64_t max_bytes = kMaxDecodedImageBytes);

// As decode_image_rows, for rows that are then shrunk to width × height, with
// the reduced JPEG decoding of decode_image_to_shrink.
Result<Unit, std::string> decode_image_rows_to_shrink(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                      std::uint32_t height, ImageRowSink& sink,
                                                      std::uint64_t max_bytes = kMaxDecodedImageBytes);

}  // namespace tavik::platform
