/*
 * Runs the video-task commands against a job service and a polling registry. Before acting on an
 * existing job, most commands consult the stored copy through finished_stored_copy and answer it
 * unchanged when it has already ended. A failed settings load becomes an invalid-settings error;
 * every other error is passed on as received. A refresh reads the remote task once through a
 * generation context built from the settings, and its result is stored with save_job. Pause and
 * resume also announce the stored job, and resume then starts a detached loop, while poll awaits
 * the loop inside the command.
 */
#include "commands/video_task_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "models/job_enumerations.hpp"
#include "platform/async/runtime.hpp"
#include "platform/text/unicode_trim.hpp"
#include "services/auto_sync_loop.hpp"
#include "services/generation_context.hpp"
#include "services/job_construction.hpp"
#include "services/settings_file_store.hpp"
#include "services/video_task_refresh.hpp"
#include "services/video_task_service.hpp"

namespace tavik::commands {

namespace {

using models::AppError;
using models::GenerationJob;
using JobResult = Result<GenerationJob, AppError>;

// Gives the text of a failed settings load the invalid-settings code; each command here that loads
// settings reports such a failure through this.
AppError video_settings_error(std::string message) {
  return models::new_app_error_from_string(models::error_code::kInvalidSettings, std::move(message));
}

// The stored copy of the job when it has already ended. A page may still
// show an older, running copy; acting on that copy would bring a finished
// job back to life, so the stored one is answered instead.
asio::awaitable<Result<std::optional<GenerationJob>, AppError>> finished_stored_copy(platform::AppHandle& app,
                                                                                     const services::JobService& jobs,
                                                                                     const std::string& job_id) {
  // The lookup runs on the runtime's blocking pool, as every store call in this file does.
  auto stored = co_await jobs.find_job_by_id(app.runtime().blocking(), job_id);
  if (!stored) co_return make_err(std::move(stored).error());
  // A job that is missing from the store and one that is still running both give none, so the
  // caller goes on with its own copy.
  if (stored.value() && models::is_terminal(stored.value()->status)) co_return std::move(stored).value();
  co_return std::optional<GenerationJob>();
}

}  // namespace

// Forwards unchanged to the service's own create, which does the queuing and the detached start.
asio::awaitable<JobResult> create_video_task(platform::AppHandle& app, services::JobPollingService registry,
                                             services::JobService jobs, models::VideoGenerationInput input) {
  return services::create_video_task(app, std::move(registry), std::move(jobs), std::move(input));
}

asio::awaitable<JobResult> poll_video_task(platform::AppHandle& app, services::JobPollingService registry,
                                           services::JobService jobs, models::PollVideoTaskInput input) {
  // Settings are loaded before the stored copy is read, so a settings fault is reported even for a
  // job that has already ended.
  auto settings = services::load_settings(app);
  if (!settings) co_return make_err(video_settings_error(std::move(settings).error()));
  auto finished = co_await finished_stored_copy(app, jobs, input.job.id);
  if (!finished) co_return make_err(std::move(finished).error());
  if (finished.value()) co_return std::move(*finished.value());
  // The loop follows the job copy passed in with the call, not the stored one, which is only used
  // to detect an ended job.
  co_return co_await services::auto_sync_loop(std::move(registry), app, std::move(settings).value(), std::move(jobs),
                                              std::move(input.job));
}

asio::awaitable<JobResult> get_video_task_status(platform::AppHandle& app, services::JobService jobs,
                                                 models::VideoTaskStatusInput input) {
  auto settings = services::load_settings(app);
  if (!settings) co_return make_err(video_settings_error(std::move(settings).error()));
  auto context = services::build_generation_context(app, settings.value());
  // A failure to build the context is passed on with the error it already has.
  if (!context) co_return make_err(std::move(context).error());

  std::optional<GenerationJob> job = std::move(input.job);
  // Without a job in the input, one is looked up by the trimmed task id; the lookup may give none,
  // and the refresh is then handed none.
  if (!job) {
    std::string trimmed(platform::trim_unicode_whitespace(input.taskId));
    auto found = co_await jobs.find_job_by_tavik_task_id(app.runtime().blocking(), std::move(trimmed));
    if (!found) co_return make_err(std::move(found).error());
    job = std::move(found).value();
  }
  auto refreshed = co_await services::refresh_video_task(app.runtime().blocking(), context.value(),
                                                         std::move(input.taskId), std::move(job));
  if (!refreshed) co_return make_err(std::move(refreshed).error());
  // The answer is whatever the store returns after saving; no job-updated event is sent for a
  // status read.
  co_return co_await jobs.save_job(app.runtime().blocking(), std::move(refreshed).value());
}

// The synchronisation is told to stop only once the paused job is stored: a
// pause that the store refuses (another program holding the database past
// the busy timeout, a full disk) is answered as refused, and the job goes on
// being followed, as the page still shows it. Stopping first would have the
// loop pause the job on its own once the lock lets go, against the answer.
asio::awaitable<JobResult> pause_video_task_sync(platform::AppHandle& app, services::JobPollingService registry,
                                                 services::JobService jobs, GenerationJob job) {
  auto finished = co_await finished_stored_copy(app, jobs, job.id);
  if (!finished) co_return make_err(std::move(finished).error());
  // The ended job's loop, if one is still registered, is cancelled too; the stored copy is
  // answered without being saved or announced again.
  if (finished.value()) {
    auto cancelled = registry.cancel_polling(job.id);
    if (!cancelled) co_return make_err(std::move(cancelled).error());
    co_return std::move(*finished.value());
  }

  job.syncStatus = models::VideoSyncStatus::Paused;
  job.syncStartedAt.reset();
  job.syncMessage = std::string(services::kManualPauseMessage);
  job.updatedAt = services::now_rfc3339();
  // The id is copied first because the job is moved into save_job and must not be read after that.
  const std::string job_id = job.id;
  auto saved = co_await jobs.save_job(app.runtime().blocking(), std::move(job));
  if (!saved) co_return make_err(std::move(saved).error());
  auto cancelled = registry.cancel_polling(job_id);
  if (!cancelled) co_return make_err(std::move(cancelled).error());
  // The announcement comes after the cancel; if it fails the call is rejected, although the pause
  // is already stored and the loop is stopped.
  if (auto announced = services::emit_job_updated(app, saved.value()); !announced) {
    co_return make_err(std::move(announced).error());
  }
  co_return std::move(saved).value();
}

asio::awaitable<JobResult> resume_video_task_sync(platform::AppHandle& app, services::JobPollingService registry,
                                                  services::JobService jobs, GenerationJob job) {
  // A job the registry already follows is refused before anything is read or stored.
  auto polling = registry.is_polling(job.id);
  if (!polling) co_return make_err(std::move(polling).error());
  if (polling.value()) {
    co_return make_err(models::new_app_error(models::error_code::kInvalidRequest, kAlreadySyncingMessage));
  }
  // Without a remote task id there is nothing to read, so the job is refused here as well.
  if (!job.tavikTaskId) {
    co_return make_err(models::new_app_error(models::error_code::kInvalidRequest, services::kMissingTaskIdMessage));
  }
  auto finished = co_await finished_stored_copy(app, jobs, job.id);
  if (!finished) co_return make_err(std::move(finished).error());
  if (finished.value()) co_return std::move(*finished.value());

  auto settings = services::load_settings(app);
  if (!settings) co_return make_err(video_settings_error(std::move(settings).error()));
  auto context = services::build_generation_context(app, settings.value());
  if (!context) co_return make_err(std::move(context).error());
  std::string task_id = *job.tavikTaskId;
  auto refreshed = co_await services::refresh_video_task(app.runtime().blocking(), context.value(), std::move(task_id),
                                                         std::optional<GenerationJob>(std::move(job)));
  if (!refreshed) co_return make_err(std::move(refreshed).error());
  GenerationJob updated = std::move(refreshed).value();

  // An ended task is stored as the refresh returned it, with its sync fields untouched, and no
  // loop is started for it.
  const bool ended = models::is_terminal(updated.status);
  if (!ended) {
    updated.syncStatus = models::VideoSyncStatus::AutoSyncing;
    updated.syncStartedAt = services::now_rfc3339();
    updated.syncMessage.reset();
    // The update time is set to the same instant as the sync start.
    updated.updatedAt = *updated.syncStartedAt;
  }
  auto saved = co_await jobs.save_job(app.runtime().blocking(), std::move(updated));
  if (!saved) co_return make_err(std::move(saved).error());
  if (auto announced = services::emit_job_updated(app, saved.value()); !announced) {
    co_return make_err(std::move(announced).error());
  }
  if (!ended) {
    // The loop starts only after the store and the announcement have both succeeded, and it
    // follows the saved copy, so a failure in either leaves no loop running.
    services::spawn_auto_sync(app, std::move(registry), std::move(settings).value(), std::move(jobs), saved.value());
  }
  co_return std::move(saved).value();
}

Result<models::StopPollingResult, AppError> stop_video_task_polling(const services::JobPollingService& registry,
                                                                    const std::string& job_id) {
  auto stopped = registry.stop_polling(job_id);
  if (!stopped) return make_err(std::move(stopped).error());
  // The registry's answer is wrapped as it stands into the command's record.
  return models::StopPollingResult{stopped.value()};
}

}  // namespace tavik::commands
