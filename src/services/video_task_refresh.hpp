#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "models/generation_output.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/json/json_value.hpp"
#include "platform/result.hpp"
#include "services/generation_context.hpp"

namespace tavik::services {

inline constexpr std::string_view kBlankTaskIdMessage = "视频任务 ID 不能为空";
inline constexpr std::string_view kLegacyEncodingMessage =
    "此任务由旧版客户端使用不兼容的参考图编码创建，远程任务已终止。请使用修复后参数重新生成。";
inline constexpr std::string_view kRemoteTaskFailedMessage = "Tavik 视频任务执行失败";
inline constexpr std::string_view kNoVideoAddressMessage = "视频任务已完成，但 Tavik API 未返回可下载的视频地址";

// What one status answer of a remote video task says.
struct VideoTaskReading {
  std::optional<std::string> status;
  std::optional<double> progress;
  std::optional<std::string> video_url;
  std::optional<std::string> error_text;
};

// Reads an answer by its keys, depth-first. The video address is the first
// absolute http(s) text under the address keys (a key holding something else,
// such as the id of an earlier video, is passed over), else the address of
// the first output candidate that has one.
VideoTaskReading read_video_task_answer(const json::Value& answer);

// True when the text, ASCII letters lowered, contains "incorrect padding":
// the service's complaint about a reference image that old clients encoded
// wrongly.
bool is_legacy_encoding_error(std::string_view text);
// The fixed explanation for the legacy case, else the text itself.
std::string remote_failure_message(std::string_view text);

// Without an address, the outputs as they are; with one, exactly one output:
// the first whose remote address equals it byte for byte (kept whole, local
// file included), else a new video output for it.
std::vector<models::GenerationOutput> resolve_video_outputs(std::string_view job_id,
                                                            const std::vector<models::GenerationOutput>& outputs,
                                                            const std::optional<std::string>& video_url,
                                                            std::string_view time);

// One status read of a remote video task folded into the job (or into a new
// job for a task without a local one): GET /videos/<id>, the id sent as one
// percent-encoded path segment. Saves and announces nothing. A succeeded
// task's outputs are downloaded when the context has a download member.
asio::awaitable<Result<models::GenerationJob, models::AppError>> refresh_video_task(
    platform::BlockingPool& pool, const GenerationContext& context, std::string task_id,
    std::optional<models::GenerationJob> job);

}  // namespace tavik::services
