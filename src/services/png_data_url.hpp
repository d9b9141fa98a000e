#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "models/app_error.hpp"
#include "platform/result.hpp"

namespace tavik::services {

// The PNG data URL ("data:image/png;base64,...") of the image that `bytes`
// holds; the format (PNG, JPEG or WebP) is recognised from the content, never
// from a name. CPU-bound: callers run it on the blocking pool.
Result<std::string, models::AppError> encode_png_data_url(std::span<const std::uint8_t> bytes);

// "data:image/png;base64," followed by the base64 of a complete PNG file.
std::string png_data_url_from_png(std::span<const std::uint8_t> png);

}  // namespace tavik::services
