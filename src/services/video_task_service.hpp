#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "models/video_generation_input.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/image/decode_budget.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"
#include "services/reference_image_limit.hpp"
#include "services/tavik_client_error.hpp"

namespace tavik::services {

inline constexpr std::string_view kManyPublicUrlsMessage =
    "图生视频的多个公网图片 URL 暂不支持自动合成，请改用本地多图上传";
inline constexpr std::string_view kBlankVideoModelMessage = "视频模型不能为空";
inline constexpr std::string_view kBlankPromptMessage = "Prompt 不能为空";
// Our own text for a creation answer that names no task: such a task can
// never be followed, so the job ends instead of waiting forever.
inline constexpr std::string_view kNoTaskIdMessage = "Tavik API 未返回视频任务 ID，无法同步该任务";

// The frame checks of a video request, in order: frames and frame rate
// together, frames in 1..441, the per-resolution cap (when both sides are
// given), frames of the form 8n + 1, frame rate in 1..60. A failure is the
// client's decode variant carrying the check's text.
Result<Unit, TavikClientError> validate_video_frames(const models::VideoGenerationInput& input);

// The base64 text behind "data:image/png;base64," once it decodes canonically
// to bytes that begin with the PNG signature.
Result<std::string, models::AppError> validate_png_data_url(std::string data_url);

// The one reference image the service accepts: a public URL (only one), the
// base64 PNG of one local image, or of two to four local images composed
// into one; none without images. Local images win over public URLs. The
// decodes take their turns in `budget`.
asio::awaitable<Result<std::optional<std::string>, models::AppError>> prepare_video_reference_image(
    platform::BlockingPool& pool, std::shared_ptr<platform::DecodeBudget> budget, std::filesystem::path input_dir,
    const models::VideoGenerationInput& input);

// Stores a new queued job, announces it and answers it; the remote creation
// runs detached and reports only through the job.
asio::awaitable<Result<models::GenerationJob, models::AppError>> create_video_task(platform::AppHandle& app,
                                                                                   JobPollingService registry,
                                                                                   JobService jobs,
                                                                                   models::VideoGenerationInput input);

// The detached half: creates the remote task, stores its id and status (or
// the failure) on the job, announces it, and starts the synchronisation of a
// task that has not ended.
asio::awaitable<void> run_video_task_creation(platform::AppHandle app, JobPollingService registry, JobService jobs,
                                              models::GenerationJob job, models::VideoGenerationInput input);

}  // namespace tavik::services
