/*
 * Checks, opens and reads reference images that must lie inside the application's input image
 * folder, and turns them into PNG data URLs. check_input_image_path resolves the folder and the
 * path, requires the file to be inside the folder and takes the file's type from its extension.
 * The file is then opened, and its first bytes must carry the signature that extension names. The
 * _now functions do this work directly and block. verify_image_content, validate_input_image_path
 * and local_image_to_data_url run the same work as blocking-pool tasks and turn a task that ends
 * abnormally into an error. local_image_to_data_url reads in one task and encodes in a second,
 * under the shared decode budget.
 */
#include "services/input_asset_service.hpp"

#include <unistd.h>
#include <array>
#include <cerrno>
#include <utility>

#include "models/unexpected_failure.hpp"
#include "platform/files/os_error.hpp"
#include "platform/files/path_containment.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/utf8.hpp"
#include "services/png_data_url.hpp"

namespace tavik::services {

namespace {

using models::AppError;
using models::new_app_error;
namespace code = models::error_code;

AppError invalid_request(std::string_view message) { return new_app_error(code::kInvalidRequest, message); }

// The signature each canonical extension needs, and how many bytes it spans.
bool header_matches(std::string_view extension, std::string_view header) {
  // PNG needs 8 bytes, JPEG 3, and WebP 12 with RIFF at 0 and WEBP at 8. A shorter header never
  // matches, and neither does any other extension.
  if (extension == "png") return header.size() >= 8 && header.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
  if (extension == "jpg") return header.size() >= 3 && header.substr(0, 3) == "\xff\xd8\xff";
  if (extension == "webp") return header.size() >= 12 && header.substr(0, 4) == "RIFF" && header.substr(8, 4) == "WEBP";
  return false;
}

}  // namespace

Result<std::filesystem::path, AppError> input_images_dir(platform::AppHandle& app) {
  const auto& data_dir = app.app_data_dir();
  if (!data_dir) {
    return make_err(
        models::new_app_error_from_string(code::kFileSystemError, "获取应用数据目录失败: " + data_dir.error()));
  }
  // Only builds the path: the folder is neither created nor checked here, and a later canonical()
  // on it fails if it is missing.
  return data_dir.value() / "input" / "images";
}

Result<InputImageType, AppError> input_image_mime_type(const std::filesystem::path& path) {
  // Only the final component is examined, so a dot in a folder name is never taken for an
  // extension.
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // No dot, or only a leading one (".png" is a hidden file without extension).
  if (dot == std::string::npos || dot == 0) return make_err(invalid_request(kUnsupportedInputTypeMessage));
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  // A name ending in a dot gives an empty extension and is refused, as is an extension that is not
  // valid UTF-8.
  if (extension.empty() || !platform::is_valid_utf8(extension)) {
    return make_err(invalid_request(kUnsupportedInputTypeMessage));
  }
  const std::string lowered = platform::ascii_lower(extension);
  // Compared after ASCII lowering, so "PNG" and "Png" are both accepted as png.
  if (lowered == "png") return InputImageType{"png", "image/png"};
  // Both spellings map to the single canonical "jpg", which is the key header_matches expects.
  if (lowered == "jpg" || lowered == "jpeg") return InputImageType{"jpg", "image/jpeg"};
  if (lowered == "webp") return InputImageType{"webp", "image/webp"};
  return make_err(invalid_request(kUnsupportedInputTypeMessage));
}

AppError input_file_error(int error_number) {
  // 0: a write that accepted no bytes (see write_whole_buffer).
  return models::new_app_error_from_string(
      code::kFileSystemError, "本地文件操作失败: " + (error_number == 0 ? std::string("failed to write whole buffer")
                                                                        : platform::os_error_text(error_number)));
}

AppError input_file_error(const std::error_code& error) { return input_file_error(error.value()); }

AppError input_read_error(const platform::FileReadFailure& failure) {
  // EFBIG from an open or read is reported as an oversized input, which is an invalid request,
  // rather than as a file system failure.
  if (failure.error_number == EFBIG) return invalid_request(kInputTooLargeMessage);
  return input_file_error(failure.error_number);
}

platform::WholeFileLimits input_image_read_limits(const platform::BlockingPool& pool) {
  platform::WholeFileLimits limits;
  limits.max_bytes = kMaxInputImageBytes;
  // Captures the pool by reference, so these limits must not outlive the pool whose stopping()
  // they consult.
  limits.stop_requested = [&pool] { return pool.stopping(); };
  return limits;
}

namespace {

// The signature check on an open descriptor, read from the file's start
// without moving the descriptor's offset.
Result<Unit, AppError> verify_open_image_content(int fd, std::string_view extension) {
  std::array<char, 12> header{};
  ssize_t n = 0;
  do {
    n = ::pread(fd, header.data(), header.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return make_err(input_file_error(errno));
  // Only the n bytes actually read are compared, so a file shorter than its signature fails as a
  // content mismatch, not as an I/O error.
  if (!header_matches(extension, std::string_view(header.data(), static_cast<std::size_t>(n)))) {
    return make_err(invalid_request(kContentMismatchMessage));
  }
  return Unit{};
}

struct CheckedInputImagePath {
  std::filesystem::path file;
  InputImageType type;
};

// The checks of a local image path that need no open: both resolved, the
// file inside the folder, a supported extension.
Result<CheckedInputImagePath, AppError> check_input_image_path(const std::filesystem::path& input_dir,
                                                               std::string_view path_text) {
  std::error_code error;
  // The folder is resolved too, so that a folder reached through links is compared against the
  // file's real location.
  const std::filesystem::path folder = std::filesystem::canonical(input_dir, error);
  if (error) return make_err(input_file_error(error));
  // The system would resolve such a path only up to its NUL, and so another
  // file than the one named.
  if (path_text.find('\0') != std::string_view::npos) return make_err(invalid_request(kOutsideInputFolderMessage));
  // canonical() follows every link and fails on a missing file, so a path that does not exist
  // becomes a file system error rather than an outside-folder error.
  const std::filesystem::path file = std::filesystem::canonical(std::filesystem::path(std::string(path_text)), error);
  if (error) return make_err(input_file_error(error));
  if (!platform::is_within_folder(folder, file)) return make_err(invalid_request(kOutsideInputFolderMessage));
  // The type comes from the resolved file's name: a link named .png is judged by its target's
  // extension.
  auto type = input_image_mime_type(file);
  if (!type) return make_err(std::move(type).error());
  return CheckedInputImagePath{file, std::move(type).value()};
}

}  // namespace

Result<Unit, AppError> verify_image_content_now(const std::filesystem::path& path, std::string_view extension) {
  auto opened = platform::open_regular_file(path);
  if (!opened) return make_err(input_read_error(opened.error()));
  // The descriptor is closed whether or not the check passed, and the check's result is returned
  // afterwards.
  auto verified = verify_open_image_content(opened.value(), extension);
  ::close(opened.value());
  return verified;
}

Result<std::filesystem::path, AppError> validate_input_image_path_now(const std::filesystem::path& input_dir,
                                                                      std::string_view path_text) {
  auto checked = check_input_image_path(input_dir, path_text);
  if (!checked) return make_err(std::move(checked).error());
  // Passes the canonical extension, so a .jpeg file is checked against the jpg signature.
  auto verified = verify_image_content_now(checked->file, checked->type.extension);
  if (!verified) return make_err(std::move(verified).error());
  return std::move(checked->file);
}

Result<int, AppError> open_input_image_now(const std::filesystem::path& input_dir, std::string_view path_text,
                                           const std::function<void(const std::filesystem::path&)>& before_open) {
  auto checked = check_input_image_path(input_dir, path_text);
  if (!checked) return make_err(std::move(checked).error());
  // When set, this runs with the resolved file after every path check and before the open.
  if (before_open) before_open(checked->file);
  auto opened = platform::open_resolved_regular_file(checked->file);
  if (!opened) {
    // A link where the check found none leads out of what was checked.
    if (opened.error().error_number == ELOOP) return make_err(invalid_request(kOutsideInputFolderMessage));
    return make_err(input_read_error(opened.error()));
  }
  // The signature is read from the very descriptor that is returned, so the content checked
  // belongs to the file actually opened.
  auto verified = verify_open_image_content(opened.value(), checked->type.extension);
  if (!verified) {
    ::close(opened.value());
    return make_err(std::move(verified).error());
  }
  // On success the caller owns the descriptor and must close it.
  return opened.value();
}

Result<std::string, AppError> read_input_image_now(
    const std::filesystem::path& input_dir, std::string_view path_text, const platform::WholeFileLimits& limits,
    const std::function<void(const std::filesystem::path&)>& before_open) {
  auto opened = open_input_image_now(input_dir, path_text, before_open);
  if (!opened) return make_err(std::move(opened).error());
  // Closed right after the read and before its result is examined, so every path out of the
  // function closes the descriptor exactly once.
  auto content = platform::read_whole_open_file(opened.value(), limits);
  ::close(opened.value());
  if (!content) return make_err(input_read_error(content.error()));
  return std::move(content).value();
}

asio::awaitable<Result<Unit, AppError>> verify_image_content(platform::BlockingPool& pool, std::filesystem::path path,
                                                             std::string extension) {
  auto check = [path = std::move(path), extension = std::move(extension)] {
    return verify_image_content_now(path, extension);
  };
  // outcome is an error only when the task did not finish normally; the check's own failure is
  // carried inside the value.
  auto outcome = co_await pool.run(std::move(check));
  if (!outcome) {
    co_return make_err(models::new_app_error_from_string(
        code::kFileSystemError, "本地文件操作失败: " + models::unexpected_failure_text(outcome.error())));
  }
  co_return std::move(outcome).value();
}

asio::awaitable<Result<std::filesystem::path, AppError>> validate_input_image_path(platform::BlockingPool& pool,
                                                                                   std::filesystem::path input_dir,
                                                                                   std::string path_text) {
  auto check = [input_dir = std::move(input_dir), path_text = std::move(path_text)] {
    return validate_input_image_path_now(input_dir, path_text);
  };
  auto outcome = co_await pool.run(std::move(check));
  if (!outcome) {
    co_return make_err(models::new_app_error_from_string(
        code::kFileSystemError, "本地文件操作失败: " + models::unexpected_failure_text(outcome.error())));
  }
  co_return std::move(outcome).value();
}

Result<std::string, AppError> encode_input_image_task(std::vector<std::uint8_t> bytes,
                                                      const platform::DecodeControls& controls) {
  auto encoded = encode_png_data_url(bytes, controls);
  // The file may be tens of megabytes: give it back before the answer travels.
  std::vector<std::uint8_t>().swap(bytes);
  return encoded;
}

asio::awaitable<Result<std::string, AppError>> local_image_to_data_url(platform::BlockingPool& pool,
                                                                       std::shared_ptr<platform::DecodeBudget> budget,
                                                                       std::filesystem::path input_dir,
                                                                       std::string path_text) {
  // Checked, opened and read in one task, so that the bytes are those of the
  // file the checks looked at.
  auto read = [input_dir = std::move(input_dir), path_text = std::move(path_text),
               limits = input_image_read_limits(pool)]() -> Result<std::vector<std::uint8_t>, AppError> {
    auto opened = open_input_image_now(input_dir, path_text);
    if (!opened) return make_err(std::move(opened).error());
    auto content = platform::read_whole_open_file_bytes(opened.value(), limits);
    ::close(opened.value());
    if (!content) return make_err(input_read_error(content.error()));
    return std::move(content).value();
  };
  auto bytes = co_await pool.run(std::move(read));
  if (!bytes) {
    co_return make_err(models::new_app_error_from_string(
        code::kFileSystemError, "本地文件操作失败: " + models::unexpected_failure_text(bytes.error())));
  }
  // Two layers of result: the outer one failed when the task ended abnormally, and the inner one
  // holds the open or read error.
  if (!bytes.value()) co_return make_err(std::move(bytes.value()).error());

  // The bytes move into the second task along with the budget and the pool's stop token. Decoding
  // is capped at kMaxDecodedImageBytes and takes its turn in the shared budget.
  auto encode = [buffer = std::move(bytes.value()).value(), budget = std::move(budget),
                 stop = pool.stop_token()]() mutable {
    return encode_input_image_task(std::move(buffer), {platform::kMaxDecodedImageBytes, budget.get(), stop});
  };
  auto encoded = co_await pool.run(std::move(encode));
  // An abnormal end of the encode task is reported as an unknown error, unlike the read task,
  // which reports a file system error.
  if (!encoded) {
    co_return make_err(models::new_app_error_from_string(
        code::kUnknownError, "处理本地输入图片失败: " + models::unexpected_failure_text(encoded.error())));
  }
  co_return std::move(encoded).value();
}

}  // namespace tavik::services
