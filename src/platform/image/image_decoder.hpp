#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image/decode_controls.hpp"
#include "platform/image/image_buffer.hpp"
#include "platform/image/image_row_sink.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Decodes a PNG, JPEG or WebP picture, the format told by its content. The
// result keeps the picture's own layout: a palette becomes RGB (RGBA with a
// transparency chunk), grey of fewer than 8 bits becomes 8-bit grey, 16-bit
// PNG samples stay 16-bit, grey with alpha stays grey with alpha; JPEG gives
// 8-bit grey or RGB (CMYK is turned into RGB); WebP gives 8-bit RGB, or RGBA
// when it carries alpha (the first frame of an animation). Colour profiles,
// gamma and orientation tags are ignored.
//
// The size the pixels need is checked against the controls' `max_bytes` from
// the header, before any pixel memory is set aside; so is whatever else the
// header already shows to be wrong (a WebP whose frame is cut off, say). The
// memory the decode holds is then set aside in the controls' budget, waiting
// for its turn, until the decode returns (a picture returned whole is its
// caller's to account for). Every failure, a corrupt or truncated file
// included, comes back as the library's text; none ends the process; a stop
// request ends the decode with kDecodeStopped.
Result<ImageBuffer, std::string> decode_image(std::span<const std::uint8_t> bytes, const DecodeControls& controls = {});

// The size and the layout decode_image would give, from the header alone:
// no pixel is decoded and no pixel memory is set aside. Fails with the
// library's text when the header cannot be read.
Result<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> bytes);

// As decode_image, for a picture that is then shrunk to width × height by
// area averaging: a JPEG large enough is decoded at a half, a quarter or an
// eighth of its size, never below width × height (see decode_jpeg).
Result<ImageBuffer, std::string> decode_image_to_shrink(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                        std::uint32_t height, const DecodeControls& controls = {});

// As decode_image, handing the rows to `sink` as they are decoded instead of
// keeping them: a PNG stored without interlacing and a JPEG are never held
// whole; an interlaced PNG and a WebP are decoded whole first. The size limit
// holds all the same, and so does the budget: it counts the whole picture
// even when only rows pass, since what takes them may keep as much (a data
// URL of a picture that does not compress is larger than its pixels). The
// reservation lasts until the last row has been taken. A decode that fails
// part way has already handed some rows on; what the sink throws is thrown
// on once the decoder is closed.
Result<Unit, std::string> decode_image_rows(std::span<const std::uint8_t> bytes, ImageRowSink& sink,
                                            const DecodeControls& controls = {});

// As decode_image_rows, for rows that are then shrunk to width × height, with
// the reduced JPEG decoding of decode_image_to_shrink.
Result<Unit, std::string> decode_image_rows_to_shrink(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                      std::uint32_t height, ImageRowSink& sink,
                                                      const DecodeControls& controls = {});

}  // namespace tavik::platform
