#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/input_asset.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/gallery_service.hpp"
#include "services/input_asset_service.hpp"

namespace tavik::commands {

// Imported images are at most this large.
inline constexpr std::uint64_t kMaxInputImageBytes = services::kMaxInputImageBytes;
inline constexpr std::string_view kNotAFileMessage = services::kNotAFileMessage;
inline constexpr std::string_view kInputTooLargeMessage = services::kInputTooLargeMessage;
inline constexpr std::string_view kOutsideOutputFoldersMessage = "请求的文件不在 Tavik Oculo 图片或视频输出目录中";

// Copies an image picked anywhere on disk into the input folder under a new
// name, after the size, type and signature checks; the copy goes to a
// hidden temporary file first and never replaces an existing file.
asio::awaitable<Result<models::InputAsset, models::AppError>> import_input_image(platform::AppHandle& app,
                                                                                 std::string source_path);

// The bytes of an imported image; the path must pass every check of a local
// input image, and the bytes are those of the very file checked (see
// services::open_input_image_now).
asio::awaitable<Result<std::string, models::AppError>> load_input_asset(platform::AppHandle& app,
                                                                        std::string local_path);

// The bytes of any file under the output root's "images" or "videos" folder,
// or of a result made before the output folder changed: a regular file (no
// link) that a stored output names as its local path, under the name the
// download gave that output's job, directly in an "images" or "videos"
// folder. Either is read from the file as its path was resolved and
// checked, opened without following a link on the way.
asio::awaitable<Result<std::string, models::AppError>> load_output_asset(platform::AppHandle& app,
                                                                         services::GalleryService gallery,
                                                                         std::string local_path);

}  // namespace tavik::commands
