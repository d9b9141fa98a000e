#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/image/decode_budget.hpp"
#include "platform/image/decode_controls.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// The user's reference images live in one folder; every later use of a
// local image goes through the checks here, so a request can only ever read
// a file inside that folder whose content matches its image type.

inline constexpr std::string_view kOutsideInputFolderMessage = "请求的文件不在 Tavik Oculo 输入图片目录中";
inline constexpr std::string_view kUnsupportedInputTypeMessage = "仅支持 PNG、JPG、JPEG 或 WebP 输入图片";
inline constexpr std::string_view kContentMismatchMessage = "文件内容与图片格式不匹配";
// An import whose source is a folder, a named pipe, a device or a socket.
inline constexpr std::string_view kNotAFileMessage = "选择的路径不是文件";

// Imported images are at most this large, and the input folder holds only
// imported copies: a larger file found there is refused before it is read,
// with the words an import of it would have met.
inline constexpr std::uint64_t kMaxInputImageBytes = 52'428'800;
inline constexpr std::string_view kInputTooLargeMessage = "输入图片不能超过 50 MB";

struct InputImageType {
  std::string extension;  // canonical: "png", "jpg" or "webp"
  std::string mime_type;

  bool operator==(const InputImageType&) const = default;
};

// <application data folder>/input/images. Only computed, never created here.
Result<std::filesystem::path, models::AppError> input_images_dir(platform::AppHandle& app);

// By the extension of the final component (ASCII letters lowered; "jpeg"
// gives "jpg").
Result<InputImageType, models::AppError> input_image_mime_type(const std::filesystem::path& path);

// "file_system_error" with "本地文件操作失败: " and the system's text.
models::AppError input_file_error(int error_number);
models::AppError input_file_error(const std::error_code& error);
// input_file_error of the system's error; a folder gives "Is a directory",
// a named pipe or a device "Invalid argument" (see open_regular_file). A
// file over kMaxInputImageBytes (EFBIG from input_image_read_limits) gives
// "invalid_request" with kInputTooLargeMessage.
models::AppError input_read_error(const platform::FileReadFailure& failure);

// The bounds of every whole read of a file in the input folder: at most
// kMaxInputImageBytes (EFBIG, which input_read_error reports as too large),
// and given up as soon as the pool shuts down.
platform::WholeFileLimits input_image_read_limits(const platform::BlockingPool& pool);

// Whether the header (one read of at most 12 bytes) carries the signature
// of the canonical extension. Blocking: see verify_image_content.
Result<Unit, models::AppError> verify_image_content_now(const std::filesystem::path& path, std::string_view extension);
// The checks of a local image path, in order: the folder and the file
// canonicalised (both must exist; a path holding a NUL names no file there),
// the file inside the folder, a supported extension, a matching signature.
// Answers the canonical file path.
// Blocking: see validate_input_image_path.
Result<std::filesystem::path, models::AppError> validate_input_image_path_now(const std::filesystem::path& input_dir,
                                                                              std::string_view path_text);

// The checks of validate_input_image_path_now, with the file opened once
// between them and left open for the caller, who reads it from the start
// and closes it: the open walks the resolved path without following a link,
// so a link put in the place of the file or of a folder above it after the
// path was resolved is refused with the outside-folder message, and the
// signature is read from that descriptor. `before_open` runs between the
// path's checks and the open (for tests). Blocking.
Result<int, models::AppError> open_input_image_now(
    const std::filesystem::path& input_dir, std::string_view path_text,
    const std::function<void(const std::filesystem::path&)>& before_open = {});
// The whole of that file, within `limits` (input_image_read_limits).
Result<std::string, models::AppError> read_input_image_now(
    const std::filesystem::path& input_dir, std::string_view path_text, const platform::WholeFileLimits& limits,
    const std::function<void(const std::filesystem::path&)>& before_open = {});

// verify_image_content_now and validate_input_image_path_now on the blocking
// pool.
asio::awaitable<Result<Unit, models::AppError>> verify_image_content(platform::BlockingPool& pool,
                                                                     std::filesystem::path path, std::string extension);
asio::awaitable<Result<std::filesystem::path, models::AppError>> validate_input_image_path(
    platform::BlockingPool& pool, std::filesystem::path input_dir, std::string path_text);

// Takes the file's bytes over, encodes them as a PNG data URL and releases
// them before answering.
Result<std::string, models::AppError> encode_input_image_task(std::vector<std::uint8_t> bytes,
                                                              const platform::DecodeControls& controls = {});

// The PNG data URL of one local image: validated, read whole, decoded and
// re-encoded on the blocking pool, so the service never sees the file's own
// bytes. The decode takes its turn in `budget` (none: it answers to no one
// else) and ends early once the pool shuts down.
asio::awaitable<Result<std::string, models::AppError>> local_image_to_data_url(
    platform::BlockingPool& pool, std::shared_ptr<platform::DecodeBudget> budget, std::filesystem::path input_dir,
    std::string path_text);

}  // namespace tavik::services
