/*
 * Keeps one cancellation token per polling job in a map that every copy of the service shares,
 * guarded by a single mutex. A loop registers its job, commands cancel it through the token, and
 * the loop removes the entry when it ends, so registration and removal bracket each loop's
 * lifetime.
 */
#include "services/job_polling_service.hpp"

#include <utility>

#include "services/job_service.hpp"

namespace tavik::services {

JobPollingService::JobPollingService() : shared_(std::make_shared<Shared>()) {}

Result<platform::CancellationToken, models::AppError> JobPollingService::register_polling(
    std::string_view job_id) const {
  std::lock_guard lock(shared_->mutex);
  // Checked and inserted under one holding of the lock, so of two
  // registrations of one id exactly one wins.
  if (shared_->active_polls.find(job_id) != shared_->active_polls.end()) {
    return make_err(models::new_app_error("invalid_request", "该视频任务已经在轮询中"));
  }
  platform::CancellationToken token;
  shared_->active_polls.emplace(std::string(job_id), token);
  return token;
}

Result<bool, models::AppError> JobPollingService::is_polling(std::string_view job_id) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->active_polls.find(job_id) != shared_->active_polls.end();
}

Result<bool, models::AppError> JobPollingService::cancel_polling(std::string_view job_id) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->active_polls.find(job_id);
  // An id with no entry is not an error; the caller gets false.
  if (it == shared_->active_polls.end()) return false;
  it->second.cancel();
  return true;
}

void JobPollingService::unregister_polling(std::string_view job_id) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->active_polls.find(job_id);
  // Erasing an id that is absent does nothing, so a second unregister is harmless.
  if (it != shared_->active_polls.end()) shared_->active_polls.erase(it);
}

Result<bool, models::AppError> JobPollingService::stop_polling(std::string_view job_id) const {
  // Stopping is exactly cancelling: the entry stays until the loop notices its token and
  // unregisters.
  return cancel_polling(job_id);
}

models::AppError polling_lock_error() {
  return models::new_app_error("unknown_error", "轮询任务状态锁失败: poisoned lock: another task failed inside");
}

// The event and its failure come unchanged from emit_job_updated; this function adds nothing
// beyond the call.
Result<Unit, models::AppError> notify_job_updated(platform::AppHandle& app, const models::GenerationJob& job) {
  return emit_job_updated(app, job);
}

}  // namespace tavik::services
