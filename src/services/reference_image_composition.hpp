#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/app_error.hpp"
#include "platform/image/decode_controls.hpp"
#include "platform/result.hpp"

namespace tavik::services {

// Two to four reference images composed into one grid picture, answered as
// a PNG data URL. CPU-bound: callers run it on the blocking pool. Each
// picture is decoded under `controls` (its budget and stop request), one at
// a time.
Result<std::string, models::AppError> compose_reference_images(const std::vector<std::vector<std::uint8_t>>& images,
                                                               const platform::DecodeControls& controls = {});

// The body of the blocking task that video-task creation starts: takes the
// buffers over, composes them and releases them before answering.
Result<std::string, models::AppError> compose_reference_images_task(std::vector<std::vector<std::uint8_t>> images,
                                                                    const platform::DecodeControls& controls = {});

}  // namespace tavik::services
