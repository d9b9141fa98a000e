#pragma once

#include <chrono>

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

}  // namespace tavik::services
