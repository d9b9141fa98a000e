#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "models/app_error.hpp"

#include "platform/shell/app_handle.hpp"
#include "services/generation_context.hpp"

namespace tavik::services {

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

}  // namespace tavik::services
