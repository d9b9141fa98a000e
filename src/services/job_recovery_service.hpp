#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/shell/app_handle.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"

namespace tavik::services {

// Our own text for a video job whose creation was cut off by the end of the
// program before the service named a task: nothing can ever follow it.
inline constexpr std::string_view kInterruptedCreationMessage =
    "程序在视频任务创建完成前退出，未获得 Tavik Task ID，请重新生成";

// Our own text for an image job whose generation was cut off by the end of
// the program before its outcome was stored.
inline constexpr std::string_view kInterruptedImageMessage = "程序在图片生成完成前退出，请重新生成";

// The one start-up recovery of a run, kept as managed state so that whoever
// needs the jobs settled (tests, chiefly) can tell when it has finished
// taking them up.
class StartupRecovery {
 public:
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  void mark_finished() { finished_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> finished_{false};
};

// Takes up again, once per start, every video job whose synchronisation the
// last run left auto-syncing with a task id (each in its own loop, oldest
// change first; one whose time limit ran out meanwhile is paused without a
// request), and ends as failed the queued video jobs without a task id and
// the queued or running image jobs that were last changed before
// `started_at`. Every failure is dropped.
asio::awaitable<void> recover_auto_sync_jobs(platform::AppHandle& app, JobService jobs, JobPollingService registry,
                                             std::chrono::system_clock::time_point started_at);

// Starts recover_auto_sync_jobs as a detached task, counting this moment as
// the start of the run, and registers its StartupRecovery, marked finished
// once every loop has been spawned (or the recovery gave up).
void spawn_job_recovery(platform::AppHandle& app, JobService jobs, JobPollingService registry);

}  // namespace tavik::services
