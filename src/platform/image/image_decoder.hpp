#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/image_buffer.hpp"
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

}  // namespace tavik::platform
