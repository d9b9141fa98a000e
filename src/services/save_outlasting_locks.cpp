#include "services/save_outlasting_locks.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <utility>

#include "platform/async/runtime.hpp"
#include "platform/async/timer.hpp"
#include "platform/async/wake_event.hpp"
#include "services/pending_result_saves.hpp"
#include "services/run_seams.hpp"
#include "storage/store_errors.hpp"

namespace tavik::services {

namespace {

// Waits `interval`; false when the pool was told to stop first. Closing the
// program stops the blocking pool before the workers: the wait ends right
// then instead of an interval later with an attempt that can only fail.
asio::awaitable<bool> wait_unless_stopping(platform::BlockingPool& pool, std::chrono::milliseconds interval) {
  auto woken = std::make_shared<platform::WakeEvent>(platform::deadline_after(interval));
  const std::stop_callback on_stop(pool.stop_token(), [woken] { woken->fire(platform::WakeReason::Cancelled); });
  const platform::WakeReason reason = co_await woken->wait();
  co_return reason == platform::WakeReason::Elapsed && !pool.stopping();
}

// Keeps a save in the program's PendingResultSaves while it lasts. A save
// without one (a test's program that registered none) is still named when
// the pool's stop cuts it short.
class PendingSaveNote {
 public:
  PendingSaveNote(platform::AppHandle& app, const models::GenerationJob& job)
      : pending_(pending_result_saves(app)), job_(job) {
    if (pending_) save_ = pending_->begin(job);
  }
  ~PendingSaveNote() {
    if (pending_) pending_->end(save_);
  }
  PendingSaveNote(const PendingSaveNote&) = delete;
  PendingSaveNote& operator=(const PendingSaveNote&) = delete;

  void report_cut_short() {
    if (pending_) {
      pending_->report_cut_short(save_);
    } else {
      PendingResultSaves alone;
      alone.report_cut_short(alone.begin(job_));
    }
  }

 private:
  std::shared_ptr<PendingResultSaves> pending_;
  const models::GenerationJob& job_;
  std::uint64_t save_ = 0;
};

}  // namespace

asio::awaitable<std::optional<Result<models::GenerationJob, models::AppError>>> save_outlasting_locks(
    platform::AppHandle& app, const JobService& jobs, const models::GenerationJob& job, SaveFault fault) {
  platform::BlockingPool& pool = app.runtime().blocking();
  const std::shared_ptr<LockedSaveRetry> retry = locked_save_retry(app);
  PendingSaveNote note(app, job);
  for (;;) {
    std::optional<Result<models::GenerationJob, models::AppError>> saved;
    if (auto refused = fault ? fault(app) : std::nullopt) {
      saved.emplace(make_err(std::move(*refused)));
    } else {
      saved.emplace(co_await jobs.save_job(pool, job, retry->busy_timeout.load()));
    }
    if (*saved) co_return saved;
    // A save that the program's own end cut off says nothing about the
    // store, and nobody is left to hear of it but the standard error
    // stream, which names what the save was to record.
    if (pool.stopping()) {
      ++retry->abandoned;
      note.report_cut_short();
      co_return std::nullopt;
    }
    if (!storage::is_database_busy(saved->error())) co_return saved;
    ++retry->refused;
    if (!co_await wait_unless_stopping(pool, retry->interval.load())) {
      ++retry->abandoned;
      note.report_cut_short();
      co_return std::nullopt;
    }
  }
}

}  // namespace tavik::services
