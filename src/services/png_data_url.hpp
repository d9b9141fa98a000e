#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "models/app_error.hpp"
#include "platform/image/decode_controls.hpp"
#include "platform/image/image_buffer.hpp"
#include "platform/image/png_row_encoder.hpp"
#include "platform/result.hpp"

namespace tavik::services {

// The PNG data URL ("data:image/png;base64,...") of the image that `bytes`
// holds; the format (PNG, JPEG or WebP) is recognised from the content, never
// from a name. CPU-bound: callers run it on the blocking pool, with the
// controls of the decode (its budget and stop request).
Result<std::string, models::AppError> encode_png_data_url(std::span<const std::uint8_t> bytes,
                                                          const platform::DecodeControls& controls = {});

// The PNG data URL of a picture in memory, in its own layout, written as the
// PNG is compressed so the PNG file is never held beside its text. Fails with
// the encoder's text. `matching` is the caller's choice for its pictures.
Result<std::string, std::string> png_data_url_from_image(const platform::ImageBuffer& image,
                                                         platform::PngMatching matching);

}  // namespace tavik::services
