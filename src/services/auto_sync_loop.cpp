#include "services/auto_sync_loop.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "models/job_enumerations.hpp"
#include "platform/async/blocking_task_error.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/wait_any.hpp"
#include "platform/text/rfc3339_reader.hpp"
#include "services/background_failure_report.hpp"
#include "services/generation_context.hpp"
#include "services/job_construction.hpp"
#include "services/save_outlasting_locks.hpp"
#include "services/settings_file_store.hpp"
#include "services/settings_service.hpp"
#include "services/video_task_refresh.hpp"
#include "storage/sqlite_store.hpp"

namespace tavik::services {

namespace {

using models::GenerationJob;
using models::GenerationStatus;
using std::chrono::system_clock;

constexpr std::uint64_t kMinPollingSeconds = 2;
constexpr std::uint64_t kMinLimitMinutes = 5;
constexpr std::uint64_t kMaxLimitMinutes = 1440;

std::optional<system_clock::time_point> read_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = platform::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return std::chrono::time_point_cast<system_clock::duration>(*parsed);
}

// The registration lasts exactly as long as the loop's frame: every return
// after it, and an abandoned frame as well, removes it.
class Registration {
 public:
  Registration(JobPollingService registry, std::string job_id)
      : registry_(std::move(registry)), job_id_(std::move(job_id)) {}
  ~Registration() { registry_.unregister_polling(job_id_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  JobPollingService registry_;
  std::string job_id_;
};

using LoopResult = Result<GenerationJob, models::AppError>;

// How a loop reaches the store. A save records what only this loop knows
// (the task's state, and after its last read the files it downloaded), so
// another program's lock on the database is waited out as long as it lasts
// rather than ending the loop with a job that nothing follows any more. Any
// other failure (a full disk, a read-only file, a folder moved away) ends
// the loop.
struct LoopStore {
  platform::AppHandle& app;
  const JobService& jobs;
};

// What a save gives up with when the program ends while it waits out a
// lock: what any store operation gives once the pool stops. Nobody reads it
// then; the job stays as last stored for the next start to take up.
models::AppError save_cut_off_by_the_end() {
  return storage::blocking_task_failure(platform::BlockingTaskError::cancelled(0));
}

asio::awaitable<LoopResult> save_job_of_loop(const LoopStore& store, const GenerationJob& job) {
  auto saved = co_await save_outlasting_locks(store.app, store.jobs, job, &take_sync_save_fault);
  if (!saved) co_return make_err(save_cut_off_by_the_end());
  co_return std::move(*saved);
}

// Saves the job and announces it; the saved copy becomes the loop's current
// job even when the announcement fails.
asio::awaitable<Result<Unit, models::AppError>> save_and_announce(const LoopStore& store, GenerationJob job,
                                                                  GenerationJob& current) {
  auto saved = co_await save_job_of_loop(store, job);
  if (!saved) co_return make_err(std::move(saved).error());
  current = std::move(saved).value();
  if (auto announced = notify_job_updated(store.app, current); !announced) {
    co_return make_err(std::move(announced).error());
  }
  co_return Unit{};
}

// Stamps a change of the job's synchronisation, saves and announces it, and
// answers the saved copy.
asio::awaitable<LoopResult> store_sync_change(const LoopStore& store, GenerationJob job) {
  job.updatedAt = now_rfc3339();
  GenerationJob saved_copy;
  auto stored = co_await save_and_announce(store, std::move(job), saved_copy);
  if (!stored) co_return make_err(std::move(stored).error());
  co_return saved_copy;
}

GenerationJob with_sync_error(GenerationJob job, std::string_view message) {
  job.syncStatus = models::VideoSyncStatus::SyncError;
  job.syncMessage = std::string(kSyncErrorPrefix) + std::string(message);
  return job;
}

asio::awaitable<LoopResult> mark_sync_error(const LoopStore& store, GenerationJob current, std::string_view message) {
  co_return co_await store_sync_change(store, with_sync_error(std::move(current), message));
}

// A loop that ends on an error leaves the job as last stored (auto-syncing,
// for the next start to take up; a save that failed could not record more
// anyway), yet the page must not go on showing a synchronisation that no
// longer runs: it is told of the error as of a failed read, and offers to
// resume. A failed announcement leaves nothing more to try.
void announce_ended_on_error(platform::AppHandle& app, const GenerationJob& current, const models::AppError& error) {
  GenerationJob shown = with_sync_error(current, error.message);
  shown.updatedAt = now_rfc3339();
  (void)notify_job_updated(app, shown);
}

asio::awaitable<LoopResult> pause_job(const LoopStore& store, GenerationJob job, std::string reason) {
  job.syncStatus = models::VideoSyncStatus::Paused;
  job.syncStartedAt.reset();
  job.syncMessage = std::move(reason);
  co_return co_await store_sync_change(store, std::move(job));
}

// The cycles of a registered loop. `current` always holds the job as last
// saved, so that the caller can record an unexpected failure on it.
asio::awaitable<LoopResult> run_cycles(const JobPollingService& registry, const LoopStore& store,
                                       const models::SettingsFile& start_settings,
                                       const platform::CancellationToken& token, std::string task_id,
                                       GenerationJob& current) {
  platform::AppHandle& app = store.app;
  for (;;) {
    const models::SettingsFile cycle_settings = load_polling_settings(app, start_settings);
    std::optional<std::string> pause_reason;
    if (token.is_cancelled()) {
      pause_reason = std::string(kManualPauseMessage);
    } else if (time_limit_reached(cycle_settings, current, system_clock::now())) {
      pause_reason = time_limit_message(cycle_settings, current.status);
    }
    if (pause_reason) {
      co_return co_await pause_job(store, current, std::move(*pause_reason));
    }
    auto context = build_generation_context(app, cycle_settings);
    if (!context) co_return make_err(std::move(context).error());

    auto refreshed = co_await refresh_video_task(app.runtime().blocking(), context.value(), task_id,
                                                 std::optional<GenerationJob>(current));
    if (!refreshed) co_return co_await mark_sync_error(store, current, refreshed.error().message);

    auto stored = co_await save_and_announce(store, std::move(refreshed).value(), current);
    if (!stored) co_return make_err(std::move(stored).error());
    if (models::is_terminal(current.status)) co_return current;
    co_await wait_before_next_poll(registry, app, start_settings, current, token);
  }
}

}  // namespace

std::uint64_t polling_interval_seconds(const models::SettingsFile& settings) {
  return std::max(settings.pollingIntervalSeconds, kMinPollingSeconds);
}

std::optional<std::chrono::seconds> auto_sync_time_limit(const models::SettingsFile& settings) {
  if (settings.autoSyncLimitMinutes == 0) return std::nullopt;
  const std::uint64_t minutes = std::clamp(settings.autoSyncLimitMinutes, kMinLimitMinutes, kMaxLimitMinutes);
  return std::chrono::seconds(static_cast<std::int64_t>(minutes * 60));
}

std::string time_limit_message(const models::SettingsFile& settings, GenerationStatus status) {
  std::string message = "已达到自动同步时限（";
  message += std::to_string(settings.autoSyncLimitMinutes);
  message += " 分钟），远程任务仍为";
  message += models::generation_status_label(status);
  message += "。";
  return message;
}

bool time_limit_reached(const models::SettingsFile& settings, const GenerationJob& job, system_clock::time_point now) {
  const auto limit = auto_sync_time_limit(settings);
  if (!limit) return false;
  const auto started = read_time(job.syncStartedAt);
  if (!started || *started > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *started) >= *limit;
}

std::chrono::milliseconds next_poll_delay(const models::SettingsFile& settings, const GenerationJob& job,
                                          system_clock::time_point now, AutoSyncTiming timing) {
  using std::chrono::milliseconds;
  const milliseconds interval = models::saturating_milliseconds(
      polling_interval_seconds(settings),
      static_cast<std::uint64_t>(std::max<std::int64_t>(timing.interval_unit.count(), 0)));
  milliseconds delay = interval;
  if (const auto last = read_time(job.lastSyncedAt); last && *last <= now) {
    const auto since = std::chrono::duration_cast<milliseconds>(now - *last);
    delay = since >= interval ? milliseconds(0) : interval - since;
  }
  if (const auto limit = auto_sync_time_limit(settings)) {
    milliseconds left = std::chrono::duration_cast<milliseconds>(*limit);
    if (const auto started = read_time(job.syncStartedAt); started && *started <= now) {
      const auto since = std::chrono::duration_cast<milliseconds>(now - *started);
      left = since >= left ? milliseconds(0) : left - since;
    }
    delay = std::min(delay, left);
  }
  return delay;
}

asio::awaitable<Result<GenerationJob, models::AppError>> pause_auto_sync(platform::AppHandle& app,
                                                                         const JobService& jobs, GenerationJob job,
                                                                         std::string reason) {
  const LoopStore store{app, jobs};
  co_return co_await pause_job(store, std::move(job), std::move(reason));
}

asio::awaitable<void> wait_before_next_poll(const JobPollingService& registry, platform::AppHandle& app,
                                            const models::SettingsFile& start_settings, const GenerationJob& job,
                                            const platform::CancellationToken& token) {
  for (;;) {
    const models::SettingsFile settings = load_polling_settings(app, start_settings);
    const auto delay = next_poll_delay(settings, job, system_clock::now(), auto_sync_timing(app));
    const platform::WakeReason reason = co_await platform::wait_for(delay, &registry.settings_changed(), &token);
    if (reason != platform::WakeReason::Notified) co_return;
  }
}

asio::awaitable<Result<GenerationJob, models::AppError>> auto_sync_loop(JobPollingService registry,
                                                                        platform::AppHandle& app,
                                                                        models::SettingsFile start_settings,
                                                                        JobService jobs, GenerationJob job) {
  if (!job.tavikTaskId) {
    co_return make_err(models::new_app_error(models::error_code::kInvalidRequest, kMissingTaskIdMessage));
  }
  if (models::is_terminal(job.status)) co_return job;
  auto token = registry.register_polling(job.id);
  if (!token) co_return make_err(std::move(token).error());
  const Registration registration(registry, job.id);
  const std::string task_id = *job.tavikTaskId;

  job.syncStatus = models::VideoSyncStatus::AutoSyncing;
  if (!job.syncStartedAt) job.syncStartedAt = now_rfc3339();
  job.syncMessage.reset();
  job.updatedAt = now_rfc3339();
  GenerationJob current = job;

  // Whatever goes wrong unexpectedly once the job may be stored as
  // auto-syncing must not leave it looking synchronised for ever: it ends
  // as a sync error like a failed read.
  const LoopStore store{app, jobs};
  std::optional<LoopResult> ended;
  std::string unexpected;
  try {
    auto entered = co_await save_and_announce(store, std::move(job), current);
    if (!entered) {
      ended.emplace(make_err(std::move(entered).error()));
    } else {
      ended.emplace(co_await run_cycles(registry, store, start_settings, token.value(), task_id, current));
    }
  } catch (const std::exception& error) {
    unexpected = error.what();
  } catch (...) {
    unexpected = "unknown failure";
  }
  if (!ended) ended.emplace(co_await mark_sync_error(store, current, unexpected));
  // Closing the program ends loops as well; their jobs are taken up at the
  // next start, and there is no page left to tell.
  if (!*ended && !app.runtime().blocking().stopping()) announce_ended_on_error(app, current, ended->error());
  co_return std::move(*ended);
}

namespace {

// A loop started here answers to nobody: when it ends on an error (a save
// refused by the store, say), the job stays as last stored for the next
// start to take up, and the standard error stream says which job it was.
asio::awaitable<void> detached_sync(platform::AppHandle app, JobPollingService registry,
                                    models::SettingsFile start_settings, JobService jobs, GenerationJob job) {
  const std::string job_id = job.id;
  auto outcome =
      co_await auto_sync_loop(std::move(registry), app, std::move(start_settings), std::move(jobs), std::move(job));
  // A loop cut short by the program's own end is no failure: the job is
  // taken up at the next start as it always is.
  if (!outcome && !app.runtime().blocking().stopping()) {
    report_background_failure("auto-sync ended on an error: video job", job_id, outcome.error());
  }
}

}  // namespace

void spawn_auto_sync(platform::AppHandle& app, JobPollingService registry, models::SettingsFile start_settings,
                     JobService jobs, GenerationJob job) {
  app.runtime().spawn(
      detached_sync(app, std::move(registry), std::move(start_settings), std::move(jobs), std::move(job)));
}

}  // namespace tavik::services
