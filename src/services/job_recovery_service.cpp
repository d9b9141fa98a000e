#include "services/job_recovery_service.hpp"

#include <utility>

#include "models/settings_file.hpp"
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

// A creation that is still under way in this run has a queued job without a
// task id as well, so only jobs last touched before this run are ended.
asio::awaitable<void> fail_interrupted_creations(platform::AppHandle& app, const JobService& jobs,
                                                 std::chrono::system_clock::time_point started_at) {
  auto listed = co_await jobs.list_queued_video_jobs_without_task(app.runtime().blocking());
  if (!listed) co_return;
  for (auto& job : listed.value()) {
    if (!changed_before(job, started_at)) continue;
    models::GenerationJob failed = mark_job_failed(
        std::move(job), models::new_app_error(models::error_code::kUnknownError, kInterruptedCreationMessage));
    auto saved = co_await jobs.save_job(app.runtime().blocking(), std::move(failed));
    if (saved) (void)emit_job_updated(app, saved.value());
  }
}

asio::awaitable<void> recover_then_mark(platform::AppHandle& app, JobService jobs, JobPollingService registry,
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
  co_await fail_interrupted_creations(app, jobs, started_at);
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
