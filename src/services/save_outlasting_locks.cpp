#include "services/save_outlasting_locks.hpp"

#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

#include "platform/async/runtime.hpp"
#include "platform/async/timer.hpp"
#include "platform/async/wake_event.hpp"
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

}  // namespace

asio::awaitable<std::optional<Result<models::GenerationJob, models::AppError>>> save_outlasting_locks(
    platform::AppHandle& app, const JobService& jobs, const models::GenerationJob& job, SaveFault fault) {
  platform::BlockingPool& pool = app.runtime().blocking();
  const std::shared_ptr<LockedSaveRetry> retry = locked_save_retry(app);
  for (;;) {
    std::optional<Result<models::GenerationJob, models::AppError>> saved;
    if (auto refused = fault ? fault(app) : std::nullopt) {
      saved.emplace(make_err(std::move(*refused)));
    } else {
      saved.emplace(co_await jobs.save_job(pool, job, retry->busy_timeout.load()));
    }
    if (*saved) co_return saved;
    // A save that the program's own end cut off says nothing about the
    // store, and nobody is left to hear of it.
    if (pool.stopping()) {
      ++retry->abandoned;
      co_return std::nullopt;
    }
    if (!storage::is_database_busy(saved->error())) co_return saved;
    ++retry->refused;
    if (!co_await wait_unless_stopping(pool, retry->interval.load())) {
      ++retry->abandoned;
      co_return std::nullopt;
    }
  }
}

}  // namespace tavik::services
