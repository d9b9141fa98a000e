#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "platform/async/cancellation_token.hpp"
#include "platform/async/notification.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// The registry of running video synchronisations: one entry per job whose
// polling loop runs, holding the token that asks that loop to stop, plus the
// notification that a settings save fires so that waiting loops re-read
// their settings.
//
// Copies share the same registry and notification, so a command and the
// loops it starts see one state. The lock is held for one map operation at
// a time and never across a wait. A std::mutex cannot be poisoned, so the
// lock-failure error below exists only for callers that report it.
class JobPollingService {
 public:
  JobPollingService();

  // A new token for the job's loop; "该视频任务已经在轮询中" when a loop is
  // already registered (its token stays untouched).
  Result<platform::CancellationToken, models::AppError> register_polling(std::string_view job_id) const;

  // Whether an entry exists; a cancelled entry still counts until its loop
  // unregisters.
  Result<bool, models::AppError> is_polling(std::string_view job_id) const;

  // Cancels the job's token when an entry exists; the entry stays until its
  // loop unregisters. True when there was one.
  Result<bool, models::AppError> cancel_polling(std::string_view job_id) const;

  // Removes the entry without cancelling its token. Called by the loop at
  // every ending after its registration.
  void unregister_polling(std::string_view job_id) const;

  // The command stop_video_task_polling's view of cancel_polling.
  Result<bool, models::AppError> stop_polling(std::string_view job_id) const;

  // Fired by save_settings once new settings are stored; wakes only the loops
  // waiting at that moment.
  platform::Notification& settings_changed() const { return *shared_->settings_changed; }

 private:
  struct Shared {
    std::mutex mutex;
    std::map<std::string, platform::CancellationToken, std::less<>> active_polls;
    std::shared_ptr<platform::Notification> settings_changed = std::make_shared<platform::Notification>();
  };
  std::shared_ptr<Shared> shared_;
};

// "轮询任务状态锁失败: poisoned lock: another task failed inside".
models::AppError polling_lock_error();

// Announces a changed job on behalf of the polling loop; the same event and
// failure as emit_job_updated.
Result<Unit, models::AppError> notify_job_updated(platform::AppHandle& app, const models::GenerationJob& job);

}  // namespace tavik::services
