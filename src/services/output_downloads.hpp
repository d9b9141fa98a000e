#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/generation_error.hpp"
#include "models/generation_job.hpp"
#include "models/job_enumerations.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/http/http_client.hpp"
#include "platform/result.hpp"
#include "services/generation_context.hpp"

namespace tavik::services {

inline constexpr std::string_view kInvalidOutputUrlMessage = "远程输出 URL 无效";
inline constexpr std::string_view kOutputUrlSchemeMessage = "远程输出 URL 只允许 http 或 https";

// A remote output address as a web browser reads it.
struct RemoteOutputUrl {
  std::string url;   // serialised (href), as it is requested
  std::string path;  // the path component, still percent-encoded, without query or fragment
};

// Read as a web browser reads an address (leading and trailing blanks and
// control characters ignored, tabs and line breaks dropped): text that is no
// valid absolute address is refused as invalid, a valid one of any scheme but
// http or https for its scheme.
Result<RemoteOutputUrl, models::AppError> parse_remote_output_url(std::string_view text);

// The extension (without dot) of a downloaded file: a known Content-Type of
// the output's kind first, then a known extension of the URL's last path
// segment, else "png" for images and "mp4" for videos.
std::string output_file_extension(const RemoteOutputUrl& url, const std::optional<std::string>& content_type,
                                  models::GenerationOutputType type);

// "<mode>-<UTC %Y%m%d-%H%M%S>-<short id>"; reads the clock.
std::string output_file_stem(models::GenerationMode mode, std::string_view short_id);

// The first n characters of the text, hyphens skipped.
std::string short_id(std::string_view text, std::size_t n);

// "<output root>/images" or "<output root>/videos".
std::filesystem::path output_folder(const std::filesystem::path& output_root, models::GenerationOutputType type);

// "<stem>.<ext>", or the first of "<stem>-2.<ext>", "<stem>-3.<ext>", ...
// under which nothing exists in the folder right now.
std::filesystem::path free_output_path(const std::filesystem::path& folder, std::string_view stem,
                                       std::string_view extension);

// "download_failed" with "下载远程结果失败: " and the client's own text.
models::AppError download_request_error(const platform::HttpFailure& failure);
// "file_system_error" with "本地文件操作失败: " and the system's text; 0
// stands for a write that accepted no bytes.
models::AppError output_file_error(int error_number);

// Whether the path lies in root/images or root/videos, component by
// component. Callers pass canonical paths.
bool is_in_output_folders(const std::filesystem::path& output_root, const std::filesystem::path& path);

// What a run of download_job_outputs made of one output of the job.
enum class OutputFate {
  Untouched,  // nothing to write: it has its file, or neither address nor inline picture
  Written,    // its file is in place and its localPath names it
  Failed,     // `failure` says why it has no file
  NotTried,   // an address while automatic download is off (or a picture with nowhere to go): no file yet
};
struct OutputOutcome {
  OutputFate fate = OutputFate::Untouched;
  std::string failure;
};
// One per output, in the job's order.
using OutputOutcomes = std::vector<OutputOutcome>;

// The "download_failed" error of the outputs still without their file: the
// reason of each failed one and, when `not_tried` is given, that text for
// each one not tried, joined with "; " in output order. None when no output
// is listed.
std::optional<models::GenerationError> output_outcomes_error(const OutputOutcomes& outcomes,
                                                             std::optional<std::string_view> not_tried);

// Downloads every output of the job that has a remote URL and no local path,
// one after another, into the output folder, and records the local paths.
// A body that is a web page or a document (a text/* or application/json
// type; or, where the type names no picture or video, a first byte after
// blanks of '<' or '{') is a failed download and nothing is placed; only
// those first bytes are held to tell. A picture the service sent inline
// (inline_output_data) is written there the same way, under the same kind
// of name, whether or not automatic download is on, when its data is a
// whole picture (inline_output_extension); its metadata then drops the
// data. Never fails: the messages of failed outputs end up, joined with
// "; ", in the job's error under "download_failed" (output_outcomes_error
// without untried ones; an earlier error stays when none failed); an inline
// output that failed keeps its data. Without a download context (automatic
// download off) only inline pictures are written, under the context's
// inline_root, and addresses are recorded as not tried. Answers what became
// of each output.
asio::awaitable<OutputOutcomes> download_job_outputs(platform::BlockingPool& pool, const GenerationContext& context,
                                                     models::GenerationJob& job);
// The same with a download context of its own: addresses and inline pictures.
asio::awaitable<OutputOutcomes> download_outputs(platform::BlockingPool& pool, const DownloadContext& download,
                                                 models::GenerationJob& job);

}  // namespace tavik::services
