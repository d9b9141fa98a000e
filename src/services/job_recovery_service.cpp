#include "services/job_recovery_service.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "models/settings_file.hpp"
#include "platform/async/runtime.hpp"
#include "platform/text/rfc3339_reader.hpp"
#include "services/auto_sync_loop.hpp"
#include "services/job_construction.hpp"
#include "services/settings_file_store.hpp"

namespace tavik::services {

namespace {

bool changed_before(const models::GenerationJob& job, std::chrono::system_clock::time_point moment) {
  const auto updated = platform::parse_rfc3339(job.updatedAt);
  return updated && *updated < moment;
}

// Ends each listed job last changed before this run as failed with
// `message`, saved and announced. A job that this run has already started
// looks the same in the store, so only jobs untouched since the start are
// ended.
asio::awaitable<void> fail_jobs_left_by_an_earlier_run(platform::AppHandle& app, const JobService& jobs,
                                                       std::vector<models::GenerationJob> listed,
                                                       std::string_view message,
                                                       std::chrono::system_clock::time_point started_at) {
  for (auto& job : listed) {
    if (!changed_before(job, started_at)) continue;
    models::GenerationJob failed =
        mark_job_failed(std::move(job), models::new_app_error(models::error_code::kUnknownError, message));
    auto saved = co_await jobs.save_job(app.runtime().blocking(), std::move(failed));
    if (saved) (void)emit_job_updated(app, saved.value());
  }
}

// Video creations that never obtained a task id, and image generations that
// never stored their outcome: nothing can ever follow them, and a queued or
// running job cannot even be deleted.
asio::awaitable<void> fail_interrupted_jobs(platform::AppHandle& app, const JobService& jobs,
                                            std::chrono::system_clock::time_point started_at) {
  auto creations = co_await jobs.list_queued_video_jobs_without_task(app.runtime().blocking());
  if (creations) {
    std::vector<models::GenerationJob> listed = std::move(creations).value();
    co_await fail_jobs_left_by_an_earlier_run(app, jobs, std::move(listed), kInterruptedCreationMessage, started_at);
  }
  auto images = co_await jobs.list_unfinished_image_jobs(app.runtime().blocking());
  if (images) {
    std::vector<models::GenerationJob> listed = std::move(images).value();
    co_await fail_jobs_left_by_an_earlier_run(app, jobs, std::move(listed), kInterruptedImageMessage, started_at);
  }
}

// Holds a clone of the handle: whoever ran set-up may let its own handle go
// before recovery has even begun.
asio::awaitable<void> recover_then_mark(platform::AppHandle app, JobService jobs, JobPollingService registry,
                                        std::chrono::system_clock::time_point started_at,
                                        std::shared_ptr<StartupRecovery> recovery) {
  struct MarkWhenDone {
    std::shared_ptr<StartupRecovery> recovery;
    ~MarkWhenDone() { recovery->mark_finished(); }
  } mark{std::move(recovery)};
  co_await recover_auto_sync_jobs(app, std::move(jobs), std::move(registry), started_at);
}

}  // namespace

asio::awaitable<void> recover_auto_sync_jobs(platform::AppHandle& app, JobService jobs, JobPollingService registry,
                                             std::chrono::system_clock::time_point started_at) {
  co_await fail_interrupted_jobs(app, jobs, started_at);
  auto settings = load_settings(app);
  if (!settings) co_return;
  auto listed = co_await jobs.list_auto_syncing_video_jobs(app.runtime().blocking());
  if (!listed) co_return;
  for (auto& job : listed.value()) spawn_auto_sync(app, registry, settings.value(), jobs, std::move(job));
}

void spawn_job_recovery(platform::AppHandle& app, JobService jobs, JobPollingService registry) {
  auto recovery = std::make_shared<StartupRecovery>();
  (void)app.state().manage(recovery);
  app.runtime().spawn(recover_then_mark(app, std::move(jobs), std::move(registry), std::chrono::system_clock::now(),
                                        std::move(recovery)));
}

}  // namespace tavik::services
