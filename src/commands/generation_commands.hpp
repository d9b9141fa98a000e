#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "models/image_generation_input.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/job_service.hpp"

namespace tavik::commands {

inline constexpr std::string_view kNothingToRetryMessage = "当前任务没有可重试下载的远程输出";
inline constexpr std::string_view kAutoDownloadOffMessage = "请先在设置中开启自动下载远程结果";
inline constexpr std::string_view kBlankRetryJobIdMessage = "任务 ID 不能为空";
inline constexpr std::string_view kRetryJobNotFoundMessage = "找不到该任务，它可能已被删除。";

// Stores a new running image job, announces it and answers with it at once;
// a detached run_image_generation does the rest. Only a failed save rejects.
asio::awaitable<Result<models::GenerationJob, models::AppError>> generate_image(platform::AppHandle& app,
                                                                                services::JobService job_service,
                                                                                models::ImageGenerationInput input);

// The detached part of generate_image: settings, context, request, outputs
// and downloads, then one final save and announcement of the succeeded or
// failed job. Never leaves the job "running": a failed final save stores it
// once more as failed with "database_error", and an unforeseen exception
// fails it with "unknown_error".
asio::awaitable<void> run_image_generation(platform::AppHandle app, services::JobService job_service,
                                           models::GenerationJob saved_job, models::ImageGenerationInput input);

// Downloads again the outputs of the interface's copy of a job that have a
// remote URL and no local path, and writes the pictures it still holds
// inline (those also with automatic download off); saves and answers with
// the job, announcing nothing. An earlier download error is cleared only as
// far as outputs got their files: what failed again, and with automatic
// download off every address still without a file, stay listed in it.
asio::awaitable<Result<models::GenerationJob, models::AppError>> retry_job_downloads(platform::AppHandle& app,
                                                                                     services::JobService job_service,
                                                                                     models::GenerationJob job);

// The same for the stored job of that id (surrounding blanks removed), so
// the page need not hold the job to retry it. A blank id is refused with
// kBlankRetryJobIdMessage, an id of no stored job with
// kRetryJobNotFoundMessage, both "invalid_request"; a store that cannot be
// read (another program holding it past the wait) with the store's error.
asio::awaitable<Result<models::GenerationJob, models::AppError>> retry_stored_job_downloads(
    platform::AppHandle& app, services::JobService job_service, std::string job_id);

}  // namespace tavik::commands
