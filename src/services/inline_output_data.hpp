#pragma once

#include <cstdint>
#include <optional>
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
// Data that decodes, but to no whole picture (or no video) of a kind the
// program shows, is kept in the job rather than written under a picture's
// name.
inline constexpr std::string_view kInlineNotPictureMessage =
    "远程输出的 Base64 数据不是完整的 PNG、JPEG、WebP 或 GIF 图片";
inline constexpr std::string_view kInlineNotVideoMessage = "远程输出的 Base64 数据不是 MP4、MOV 或 WebM 视频";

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
// data's own bytes. A picture must carry the signature of PNG, JPEG, WebP or
// GIF (png, jpg, webp, gif) and reach the end its own format marks (a PNG's
// chunks lead to its end chunk, a JPEG and a GIF end in their closing marker
// with at most zero padding after it, a WebP holds the length its header
// gives): anything else, text or a picture cut short, is refused as
// "download_failed" with kInlineNotPictureMessage. A video must carry the
// signature of WebM, QuickTime or MP4 (webm, mov, mp4), else
// kInlineNotVideoMessage.
Result<std::string, models::AppError> inline_output_extension(std::span<const std::uint8_t> bytes,
                                                              models::GenerationOutputType type);

// Once the file is in place the metadata keeps only the type: "b64Json"
// becomes null, so the stored row stays small.
void drop_inline_output_data(models::GenerationOutput& output);

}  // namespace tavik::services
