/*
 * Checks the registry that tracks video-job polling loops. Registering a job hands back a
 * cancellation token, and a second registration of the same job is refused while the first stands.
 * Stopping only cancels the token and leaves the entry in place until the loop itself unregisters.
 * Copies of the registry share one set of entries and one settings-changed signal.
 */
#include "services/job_polling_service.hpp"

#include <gtest/gtest.h>

namespace tavik::services {
namespace {

TEST(JobPollingService, SecondRegistrationIsRefusedAndLeavesTheFirstTokenLive) {
  JobPollingService registry;
  auto first = registry.register_polling("job-1");
  ASSERT_TRUE(first.ok());
  auto second = registry.register_polling("job-1");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, "invalid_request");
  EXPECT_EQ(second.error().message, "该视频任务已经在轮询中");
  EXPECT_FALSE(first.value().is_cancelled());
}

TEST(JobPollingService, CancelKeepsTheEntryUntilTheLoopUnregisters) {
  JobPollingService registry;
  auto token = registry.register_polling("job-1").value();
  // Stopping a job that was never registered answers false rather than an error.
  EXPECT_FALSE(registry.stop_polling("other").value());

  EXPECT_TRUE(registry.stop_polling("job-1").value());
  EXPECT_TRUE(token.is_cancelled());
  // Stopping twice before the loop ends answers true both times, and the job
  // cannot be registered again meanwhile.
  EXPECT_TRUE(registry.stop_polling("job-1").value());
  EXPECT_TRUE(registry.is_polling("job-1").value());
  EXPECT_FALSE(registry.register_polling("job-1").ok());

  // Only unregistering frees the id, so a new loop can register only after the old loop has gone.
  registry.unregister_polling("job-1");
  EXPECT_FALSE(registry.is_polling("job-1").value());
  EXPECT_TRUE(registry.register_polling("job-1").ok());
}

TEST(JobPollingService, CopiesShareOneRegistryAndUnregisteringNeverCancels) {
  JobPollingService registry;
  JobPollingService copy = registry;
  auto token = registry.register_polling("job-1").value();
  EXPECT_TRUE(copy.is_polling("job-1").value());
  copy.unregister_polling("job-1");
  copy.unregister_polling("missing");
  EXPECT_FALSE(registry.is_polling("job-1").value());
  EXPECT_FALSE(token.is_cancelled());
  // Comparing addresses shows that both copies hold one shared signal object, not two equal ones.
  EXPECT_EQ(&registry.settings_changed(), &copy.settings_changed());
}

TEST(JobPollingService, LockErrorText) {
  auto error = polling_lock_error();
  EXPECT_EQ(error.code, "unknown_error");
  EXPECT_EQ(error.message, "轮询任务状态锁失败: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tavik::services
