/*
 * Reads each test seam from the app's managed state. When none is registered, each function falls
 * back to the real program's behaviour: default limits, system sync, whole-second timing, no
 * fault, no hook, or fresh real retry times.
 */
#include "services/run_seams.hpp"

namespace tavik::services {

GenerationLimits generation_limits(platform::AppHandle& app) {
  if (auto limits = app.state().try_get<GenerationLimits>()) return *limits;
  return GenerationLimits{};
}

platform::FileSync file_sync_calls(platform::AppHandle& app) {
  if (auto seam = app.state().try_get<FileSyncSeam>()) return seam->calls;
  return {};
}

AutoSyncTiming auto_sync_timing(platform::AppHandle& app) {
  if (auto timing = app.state().try_get<AutoSyncTiming>()) return *timing;
  return AutoSyncTiming{};
}

std::optional<models::AppError> take_sync_save_fault(platform::AppHandle& app) {
  auto faults = app.state().try_get<SyncSaveFaults>();
  if (!faults) return std::nullopt;
  // Let-through passes are spent before faults. With let_through 1 and remaining 2, the first call
  // passes, the next two return the error, and later ones pass. Each loop decrements only while
  // its counter is above zero.
  int passing = faults->let_through.load();
  while (passing > 0) {
    if (faults->let_through.compare_exchange_weak(passing, passing - 1)) return std::nullopt;
  }
  int left = faults->remaining.load();
  while (left > 0) {
    if (faults->remaining.compare_exchange_weak(left, left - 1)) return faults->error;
  }
  return std::nullopt;
}

std::function<void(const std::filesystem::path&)> asset_read_seam(platform::AppHandle& app) {
  if (auto seam = app.state().try_get<AssetReadSeam>()) return seam->between_check_and_open;
  return {};
}

std::shared_ptr<LockedSaveRetry> locked_save_retry(platform::AppHandle& app) {
  if (auto retry = app.state().try_get<LockedSaveRetry>()) return retry;
  return std::make_shared<LockedSaveRetry>();
}

}  // namespace tavik::services
