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
#include "platform/image/encoded_bytes.hpp"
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

// The picture's bytes. A data URL header ("data:image/png;base64,") is
// passed over, and so are line breaks and blanks inside the text; missing
// "=" padding is tolerated; anything else that is not
// standard base64, or that decodes to nothing, is refused as
// "download_failed" with kInvalidInlineOutputMessage.
Result<std::vector<std::uint8_t>, models::AppError> decode_inline_output(std::string_view text);

// The extension of an output file named by the leading bytes alone (at least
// the first 12 of them, or all when there are fewer): png, jpg, webp or gif
// for a picture output (by the signature of PNG, JPEG, WebP or GIF), webm,
// mov or mp4 for a video output (by that of WebM or Matroska, of QuickTime,
// or of any other file of the ISO family: an "ftyp" box first). None when
// they name no format of the output's kind.
std::optional<std::string> output_extension_by_signature(std::span<const std::uint8_t> opening,
                                                         models::GenerationOutputType type);

// Whether the bytes of an output whose signature named `extension` are whole:
// a picture reaches the end its own format marks (platform::is_whole_picture),
// bytes after it allowed. A video is taken by its signature.
bool output_bytes_are_whole(std::string_view extension, platform::EncodedBytes& bytes);

// The media type of a file of that extension ("jpg" is "image/jpeg"); empty
// for none of the seven.
std::string_view output_media_type(std::string_view extension);

// The extension of the file an inline output is written to, told by the
// data's own bytes: by their signature (output_extension_by_signature), for a
// picture only when it is whole (output_bytes_are_whole). Anything else,
// text or a picture cut short, is refused as "download_failed" with
// kInlineNotPictureMessage, or for a video output kInlineNotVideoMessage.
Result<std::string, models::AppError> inline_output_extension(std::span<const std::uint8_t> bytes,
                                                              models::GenerationOutputType type);

// Once an output's file is written, the "mimeType" of its metadata (when it
// has metadata) names the format that file is in.
void record_output_media_type(models::GenerationOutput& output, std::string_view extension);

// Once the file is in place the metadata keeps only the type: "b64Json"
// becomes null, so the stored row stays small.
void drop_inline_output_data(models::GenerationOutput& output);

}  // namespace tavik::services
