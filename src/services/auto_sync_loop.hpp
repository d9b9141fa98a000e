#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "models/settings_file.hpp"
#include "platform/async/cancellation_token.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"
#include "services/run_seams.hpp"

namespace tavik::services {

inline constexpr std::string_view kManualPauseMessage = "已手动暂停自动同步";
inline constexpr std::string_view kMissingTaskIdMessage = "视频任务缺少 Tavik Task ID";
inline constexpr std::string_view kSyncErrorPrefix = "同步异常：";

// The polling interval in seconds of the settings: never below 2.
std::uint64_t polling_interval_seconds(const models::SettingsFile& settings);
// The automatic-sync limit: none for 0, else the minutes clamped to 5..1440,
// in seconds.
std::optional<std::chrono::seconds> auto_sync_time_limit(const models::SettingsFile& settings);
// "已达到自动同步时限（<minutes as stored> 分钟），远程任务仍为<status label>。"
std::string time_limit_message(const models::SettingsFile& settings, models::GenerationStatus status);

// Whether the job has synchronised for at least the limit, counted in whole
// seconds from its syncStartedAt. No limit, no or an unreadable start, or a
// start in the future: false.
bool time_limit_reached(const models::SettingsFile& settings, const models::GenerationJob& job,
                        std::chrono::system_clock::time_point now);

// How long to wait before the next status read: one polling interval after
// the job's lastSyncedAt (the whole interval when there is none usable), and
// never past the time limit.
std::chrono::milliseconds next_poll_delay(const models::SettingsFile& settings, const models::GenerationJob& job,
                                          std::chrono::system_clock::time_point now, AutoSyncTiming timing);

// Marks the job paused for `reason`, saves and announces it. The loop that
// called it removes its own registration.
asio::awaitable<Result<models::GenerationJob, models::AppError>> pause_auto_sync(platform::AppHandle& app,
                                                                                 const JobService& jobs,
                                                                                 models::GenerationJob job,
                                                                                 std::string reason);

// Returns once the next cycle is due or the token is cancelled; a settings
// save re-reads the settings and sets the wait again.
asio::awaitable<void> wait_before_next_poll(const JobPollingService& registry, platform::AppHandle& app,
                                            const models::SettingsFile& start_settings,
                                            const models::GenerationJob& job, const platform::CancellationToken& token);

// Keeps one video job in step with its remote task until the task ends, the
// synchronisation is paused or stopped, the time limit runs out or an error
// ends it; saves and announces the job after every status read. A save
// waits out another program's lock on the database; an error that ends the
// loop once it is registered leaves the job as last stored and is announced
// on it as a sync error ("同步异常：" and its message), so that the page never
// shows a synchronisation that no longer runs. One loop per job id: a second
// one for the same job is refused.
asio::awaitable<Result<models::GenerationJob, models::AppError>> auto_sync_loop(JobPollingService registry,
                                                                                platform::AppHandle& app,
                                                                                models::SettingsFile start_settings,
                                                                                JobService jobs,
                                                                                models::GenerationJob job);

// Runs auto_sync_loop as a detached task whose outcome nobody reads: the
// synchronisation started after a creation, after a resume and by start-up
// recovery.
void spawn_auto_sync(platform::AppHandle& app, JobPollingService registry, models::SettingsFile start_settings,
                     JobService jobs, models::GenerationJob job);

}  // namespace tavik::services
