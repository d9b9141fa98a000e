#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "models/app_error.hpp"

#include "platform/files/file_sync.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/generation_context.hpp"
#include "storage/database_file.hpp"

namespace tavik::services {

// How placed files (results, imported pictures) and their names are taken
// to the disk (see platform::FileSync). A failed sync cannot be made to
// happen on cue, nor its moment seen from outside, so tests register this
// to make one fail or to look at the disk and the store just then; the real
// program never registers one and syncs through the system.
struct FileSyncSeam {
  platform::FileSync calls;
};

// The managed FileSyncSeam's calls, else the system's.
platform::FileSync file_sync_calls(platform::AppHandle& app);

// How long one "second" of the polling interval lasts. The real program
// never registers one, so its loops wait whole seconds; tests register a
// shorter unit as managed state to run many polling cycles quickly.
struct AutoSyncTiming {
  std::chrono::milliseconds interval_unit{1000};
};

// The request and download limits to apply: the managed GenerationLimits
// when a test program registered one, else the real limits.
GenerationLimits generation_limits(platform::AppHandle& app);

// The managed AutoSyncTiming, else whole seconds.
AutoSyncTiming auto_sync_timing(platform::AppHandle& app);

// Saves of a video job that holds a remote task (the created task's save and
// every save of the auto-sync loops) that fail with `error` before they
// reach the store, `remaining` times once `let_through` saves have passed. A store
// failure (a lock held by another program, a full disk) cannot be made to
// happen on cue, so tests register this to drive the loop's endings on a
// failed save; the real program never registers one.
struct SyncSaveFaults {
  std::atomic<int> let_through{0};
  std::atomic<int> remaining{0};
  models::AppError error;
};

// The failure the next such save is to give, taken from the managed
// SyncSaveFaults while any remain; none otherwise.
std::optional<models::AppError> take_sync_save_fault(platform::AppHandle& app);

// Runs on a load command's task once the file asked for has passed the
// command's checks and before it is opened, with the path that was checked.
// Nothing else can be made to happen in that moment on cue, so tests
// register this to put a link in the place of what was checked; the real
// program never registers one.
struct AssetReadSeam {
  std::function<void(const std::filesystem::path&)> between_check_and_open;
};

// The managed AssetReadSeam's function, else none.
std::function<void(const std::filesystem::path&)> asset_read_seam(platform::AppHandle& app);

// Runs as the dispatcher starts a command of the page, with the command's
// name, where anything the command throws is caught. Nothing makes a
// command fail in a way nobody planned for on cue, so tests register this
// to throw there; the real program never registers one.
struct CommandStartSeam {
  std::function<void(std::string_view command)> before_command;
};

// How often a save that another program's lock refused tries again.
inline constexpr std::chrono::milliseconds kLockedSaveRetryInterval{2000};

// How a save that must outlast another program's hold on the database
// (save_outlasting_locks) waits: `busy_timeout` for the lock in each
// attempt, `interval` between attempts. The real program never registers
// one and waits the store's own timeout every kLockedSaveRetryInterval;
// tests register shorter times, so that holds of many timeouts pass in
// moments, and let go of the database once so many attempts were refused.
// The times are read at each attempt.
struct LockedSaveRetry {
  std::atomic<std::chrono::milliseconds> interval{kLockedSaveRetryInterval};
  std::atomic<std::chrono::milliseconds> busy_timeout{storage::kBusyTimeout};
  // Attempts refused by a lock so far, and saves given up because the
  // program was ending.
  std::atomic<int> refused{0};
  std::atomic<int> abandoned{0};
};

// The managed LockedSaveRetry, else a fresh one with the real times.
std::shared_ptr<LockedSaveRetry> locked_save_retry(platform::AppHandle& app);

}  // namespace tavik::services
