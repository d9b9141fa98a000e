#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "services/job_service.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/loopback_app_test.hpp"
#include "support/raw_http_client.hpp"

using namespace tavik;
using models::GenerationMode;
using models::GenerationStatus;
namespace http = tavik::testing;

namespace {

constexpr std::string_view kStoreToken = "job-store-token";

// The job commands and the job-updated event as the page sees them, over the
// loopback shell with a real database behind it.
class JobStoreLoopback : public tavik::testing::LoopbackAppTest {
 protected:
  JobStoreLoopback() : LoopbackAppTest(std::string(kStoreToken)) {}
};

TEST_F(JobStoreLoopback, NegativeLimitIsRejectedBeforeTheCommandRuns) {
  const auto refused = invoke("list_jobs_page", R"({"limit":-1,"status":"failed"})");
  EXPECT_EQ(refused.status, 400);
  // A plain JSON string from the argument reader, not the AppError object
  // the command itself would answer with.
  EXPECT_EQ(refused.body, json::to_compact_text(json::Value(
                              "invalid args `limit` for command `list_jobs_page`: invalid value: integer `-1`, "
                              "expected u32")));

  const auto answered = invoke("list_jobs_page", R"({"limit":1,"status":"failed"})");
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, R"({"items":[],"total":0,"limit":1,"offset":0})");
}

TEST_F(JobStoreLoopback, BatchDeleteWithoutUsableIdsRejectsWithTheAppError) {
  const auto refused = invoke("batch_delete_jobs", R"({"jobIds":["", " \t", "\u3000"]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"code":"invalid_request","detail":null,"message":"至少选择一个任务"})");
}

TEST_F(JobStoreLoopback, SavedAndAnnouncedJobReachesTheEventStream) {
  open_events();
  if (HasFatalFailure()) return;

  auto service = server_->app().state().try_get<services::JobService>();
  ASSERT_TRUE(service);
  platform::BlockingPool& pool = runtime_.blocking();

  // Saving alone announces nothing; only the second job is announced.
  auto quiet = runtime_.block_on(service->save_job(pool, http::sample_job("quiet", GenerationStatus::Running)));
  ASSERT_TRUE(quiet.ok());
  auto job = http::sample_job("announced", GenerationStatus::Succeeded, GenerationMode::TextToImage,
                              "2024-05-01T08:00:00+00:00", 2);
  job.input.prompt = "多行\n提示词";
  auto saved = runtime_.block_on(service->save_job(pool, job));
  ASSERT_TRUE(saved.ok());
  ASSERT_TRUE(services::emit_job_updated(server_->app(), saved.value()).ok());

  EXPECT_EQ(next_event_text(), "event: generation://job-updated\ndata: " + json::to_text(job) + "\n\n");

  // The page reads the same job back through the list command.
  const auto page = invoke("list_jobs_page", R"({"status":"succeeded"})");
  EXPECT_EQ(page.body, R"({"items":[)" + json::to_text(job) + R"(],"total":1,"limit":20,"offset":0})");
}

}  // namespace
