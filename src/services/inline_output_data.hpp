#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/app_error.hpp"
#include "models/generation_output.hpp"
#include "models/job_enumerations.hpp"
#include "platform/result.hpp"

namespace tavik::services {

inline constexpr std::string_view kInvalidInlineOutputMessage = "远程输出的 Base64 图片数据无效";

// The metadata member that holds a picture sent inline, as base64.
inline constexpr std::string_view kInlineDataKey = "b64Json";

// The base64 text of a picture the service sent inline, while the output
// still holds it and has no file: no remote address, no local path, and a
// "b64Json" text in its metadata. Null for every other output. Until its
// file is written this text is the picture's only copy.
const std::string* inline_output_data(const models::GenerationOutput& output);

// The picture's bytes. Line breaks and blanks inside the text are passed
// over and missing "=" padding is tolerated; anything else that is not
// standard base64, or that decodes to nothing, is refused as
// "download_failed" with kInvalidInlineOutputMessage.
Result<std::vector<std::uint8_t>, models::AppError> decode_inline_output(std::string_view text);

// The extension of the file an inline output is written to, told by the
// data's own leading bytes: png, jpg, webp or gif for a picture (else png);
// mp4, mov or webm for a video (else mp4).
std::string inline_output_extension(std::span<const std::uint8_t> bytes, models::GenerationOutputType type);

// Once the file is in place the metadata keeps only the type: "b64Json"
// becomes null, so the stored row stays small.
void drop_inline_output_data(models::GenerationOutput& output);

}  // namespace tavik::services
