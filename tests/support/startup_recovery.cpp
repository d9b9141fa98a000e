/*
 * Waits until the recovery kept in the handle's state reports finished, and fails at once when
 * none is kept.
 */
#include "support/startup_recovery.hpp"

#include "services/job_recovery_service.hpp"
#include "support/polling.hpp"

namespace tavik::testing {

bool wait_for_startup_recovery(platform::AppHandle& app) {
  auto recovery = app.state().try_get<services::StartupRecovery>();
  return recovery && eventually([&] { return recovery->finished(); });
}

}  // namespace tavik::testing
