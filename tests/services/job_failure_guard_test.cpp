/*
 * Tests `guard_job_outcome`, which awaits a job's coroutine and passes its result on unchanged. If
 * that coroutine throws, the guard returns the fallback job marked Failed with code
 * `unknown_error`. The message is the given prefix followed by the exception text, and the
 * fallback's id and progress are kept.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/async/runtime.hpp"
#include "services/job_construction.hpp"
#include "services/job_failure_guard.hpp"

using namespace tavik;

namespace {

asio::awaitable<models::GenerationJob> finishes(models::GenerationJob job) {
  job.status = models::GenerationStatus::Succeeded;
  co_return job;
}

// The unreachable `co_return` makes this a coroutine, so the exception comes out when the guard
// awaits it rather than when the call is made.
asio::awaitable<models::GenerationJob> throws(models::GenerationJob) {
  throw std::runtime_error("boom");
  co_return models::GenerationJob{};
}

TEST(JobFailureGuard, PassesTheOutcomeOnOrFailsTheFallback) {
  platform::Runtime runtime{1};
  const auto job = services::new_image_job({.model = "m", .prompt = "p"});

  auto fine = runtime.block_on(services::guard_job_outcome(finishes(job), job, "任务异常终止: "));
  EXPECT_EQ(fine.status, models::GenerationStatus::Succeeded);
  EXPECT_FALSE(fine.error);

  auto crashed = runtime.block_on(services::guard_job_outcome(throws(job), job, "任务异常终止: "));
  EXPECT_EQ(crashed.status, models::GenerationStatus::Failed);
  ASSERT_TRUE(crashed.error);
  EXPECT_EQ(crashed.error->code, "unknown_error");
  EXPECT_EQ(crashed.error->message, "任务异常终止: boom");
  EXPECT_EQ(crashed.id, job.id);
  EXPECT_EQ(crashed.progress, job.progress);
}

}  // namespace
