#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "models/poll_video_task_input.hpp"
#include "models/stop_polling_result.hpp"
#include "models/video_generation_input.hpp"
#include "models/video_task_status_input.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"

namespace tavik::commands {

inline constexpr std::string_view kAlreadySyncingMessage = "该视频任务已经在自动同步中";

// The commands that steer a video job's synchronisation. The services are
// taken by value: each is a cheap handle, and a copy cannot dangle while the
// command waits.

// Saves a queued job, announces it and answers it at once; the remote
// creation runs detached.
asio::awaitable<Result<models::GenerationJob, models::AppError>> create_video_task(platform::AppHandle& app,
                                                                                   services::JobPollingService registry,
                                                                                   services::JobService jobs,
                                                                                   models::VideoGenerationInput input);

// Runs the synchronisation inside the command and answers its final job. A
// job whose stored copy has already ended is answered as stored.
asio::awaitable<Result<models::GenerationJob, models::AppError>> poll_video_task(platform::AppHandle& app,
                                                                                 services::JobPollingService registry,
                                                                                 services::JobService jobs,
                                                                                 models::PollVideoTaskInput input);

// One status read, stored without an announcement. A task id without a
// local job gains a new paused job.
asio::awaitable<Result<models::GenerationJob, models::AppError>> get_video_task_status(
    platform::AppHandle& app, services::JobService jobs, models::VideoTaskStatusInput input);

// Stops the job's synchronisation and stores the job paused.
asio::awaitable<Result<models::GenerationJob, models::AppError>> pause_video_task_sync(
    platform::AppHandle& app, services::JobPollingService registry, services::JobService jobs,
    models::GenerationJob job);

// Reads the task once and, unless it has ended, stores the job auto-syncing
// and starts its synchronisation.
asio::awaitable<Result<models::GenerationJob, models::AppError>> resume_video_task_sync(
    platform::AppHandle& app, services::JobPollingService registry, services::JobService jobs,
    models::GenerationJob job);

// Cancels the job's running synchronisation, if any; the loop stores its own
// pause.
Result<models::StopPollingResult, models::AppError> stop_video_task_polling(const services::JobPollingService& registry,
                                                                            const std::string& job_id);

}  // namespace tavik::commands
