#include "services/run_seams.hpp"

namespace tavik::services {

GenerationLimits generation_limits(platform::AppHandle& app) {
  if (auto limits = app.state().try_get<GenerationLimits>()) return *limits;
  return GenerationLimits{};
}

AutoSyncTiming auto_sync_timing(platform::AppHandle& app) {
  if (auto timing = app.state().try_get<AutoSyncTiming>()) return *timing;
  return AutoSyncTiming{};
}

}  // namespace tavik::services
