/*
 * Pins the exact JSON text written by the result records: job and gallery pages, job statistics,
 * delete and stop answers, input assets, connection tests and network health. Every test compares
 * whole strings, so key order, key spelling and null for empty optionals are all checked. Counts
 * are set to the largest value of their type to show the width and signedness each is written
 * with. Nested records, such as a job in a page or an output in a gallery item, are written in
 * full inside their parent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "models/batch_delete_result.hpp"
#include "models/delete_job_result.hpp"
#include "models/gallery_page.hpp"
#include "models/input_asset.hpp"
#include "models/job_stats.hpp"
#include "models/jobs_page.hpp"
#include "models/network_health.hpp"
#include "models/network_status.hpp"
#include "models/stop_polling_result.hpp"
#include "models/test_connection_result.hpp"

using namespace tavik::models;
using tavik::json::to_text;
using tavik::json::Value;
using tavik::json::write_value;
using tavik::json::Writer;

namespace {

// Fills only some fields. kSampleJob is its exact text, with every unset optional written as null
// and every empty list as [].
GenerationJob sample_job() {
  GenerationJob job;
  job.id = "j1";
  job.mode = GenerationMode::ImageToVideo;
  job.provider = "tavik-ai";
  job.model = "tavik-video-v2.0";
  job.input.prompt = "waves";
  job.input.localImagePaths = {"C:\\in\\a.png"};
  job.tavikTaskId = "task-1";
  job.status = GenerationStatus::Queued;
  job.syncStatus = VideoSyncStatus::AutoSyncing;
  job.createdAt = "2024-05-01T10:00:00+00:00";
  job.updatedAt = "2024-05-01T10:00:05.5+00:00";
  return job;
}

// Adjacent raw literals join into one string. The doubled backslashes in the path are the JSON
// escapes of the single backslashes in the C++ value "C:\\in\\a.png".
constexpr const char* kSampleJob =
    R"({"id":"j1","mode":"image-to-video","provider":"tavik-ai","model":"tavik-video-v2.0",)"
    R"("input":{"prompt":"waves","negativePrompt":null,"imageUrl":null,"localImagePath":null,"imageUrls":[],)"
    R"("localImagePaths":["C:\\in\\a.png"],"size":null,"width":null,"height":null,"numFrames":null,)"
    R"("frameRate":null,"seed":null},"tavikTaskId":"task-1","status":"queued","syncStatus":"auto-syncing",)"
    R"("syncStartedAt":null,"lastSyncedAt":null,"syncMessage":null,"progress":null,"outputs":[],"error":null,)"
    R"("rawResponse":null,"createdAt":"2024-05-01T10:00:00+00:00","updatedAt":"2024-05-01T10:00:05.5+00:00"})";

TEST(JobsPageRecord, WritesJobsWholeAndCountsAtTheirWidths) {
  // Aggregate order is items, total, limit, offset, and the keys come out in that order.
  EXPECT_EQ(to_text(JobsPage{{}, 0, 20, 40}), R"({"items":[],"total":0,"limit":20,"offset":40})");
  ASSERT_EQ(to_text(sample_job()), kSampleJob);
  // total takes UINT64_MAX and limit takes UINT32_MAX, so the expected text shows
  // 18446744073709551615 and 4294967295 written in full.
  JobsPage page{{sample_job(), sample_job()}, UINT64_MAX, UINT32_MAX, 0};
  page.items[1].id = "j2";
  std::string second = kSampleJob;
  // Searching for the quoted id, 4 characters with its quotes, finds the id value and not some
  // other text containing j1.
  second.replace(second.find("\"j1\""), 4, "\"j2\"");
  EXPECT_EQ(to_text(page), std::string(R"({"items":[)") + kSampleJob + "," + second +
                               R"(],"total":18446744073709551615,"limit":4294967295,"offset":0})");
}

TEST(GalleryPageRecord, ItemNestsTheWholeOutputAndInput) {
  GalleryItem item;
  item.output.id = "o1";
  item.output.jobId = "j1";
  item.output.outputType = GenerationOutputType::Image;
  item.output.localPath = "D:\\out\\images\\o1.png";
  // The keys of free-form metadata come out sorted: b64Json is written before mimeType, although
  // it was set after it.
  Value metadata = Value::object();
  metadata["mimeType"] = "image/png";
  metadata["b64Json"] = "iVBO";
  item.output.metadata = metadata;
  // The timestamp is a plain string and is written unchanged, nanosecond digits included.
  item.output.createdAt = "2024-05-01T10:00:07.000000001+00:00";
  item.mode = GenerationMode::TextToImage;
  item.model = "tavik-image-2.1-flash";
  item.input.prompt = "一只猫";
  item.input.size = "1024x1024";
  // A negative seed is written as a signed number.
  item.input.seed = -1;
  item.jobCreatedAt = "2024-05-01T10:00:00+00:00";

  const std::string item_text =
      R"({"output":{"id":"o1","jobId":"j1","outputType":"image","remoteUrl":null,)"
      R"("localPath":"D:\\out\\images\\o1.png","thumbnailPath":null,"metadata":{"b64Json":"iVBO","mimeType":"image/png"},)"
      R"("createdAt":"2024-05-01T10:00:07.000000001+00:00"},"mode":"text-to-image","model":"tavik-image-2.1-flash",)"
      R"("input":{"prompt":"一只猫","negativePrompt":null,"imageUrl":null,"localImagePath":null,"imageUrls":[],)"
      R"("localImagePaths":[],"size":"1024x1024","width":null,"height":null,"numFrames":null,"frameRate":null,)"
      R"("seed":-1},"jobCreatedAt":"2024-05-01T10:00:00+00:00"})";
  // Writing the item on its own with write_value must give the same text it has when nested in a
  // page.
  Writer w;
  write_value(w, item);
  EXPECT_EQ(w.text(), item_text);

  // Keys are items, total, imageCount, videoCount. The counts are stored as given and are not
  // derived from the items.
  EXPECT_EQ(to_text(GalleryPage{{item}, 1, 1, 0}),
            R"({"items":[)" + item_text + R"(],"total":1,"imageCount":1,"videoCount":0})");
  // videoCount is a 32-bit unsigned count, written in full as 4294967295.
  EXPECT_EQ(to_text(GalleryPage{{}, 0, 0, UINT32_MAX}),
            R"({"items":[],"total":0,"imageCount":0,"videoCount":4294967295})");
}

TEST(JobStatsRecord, CountsInStatusOrder) {
  // Value-initialised stats write every count as 0. The total comes first, then one count per
  // status in GenerationStatus order.
  EXPECT_EQ(to_text(JobStats{}),
            R"({"total":0,"draft":0,"queued":0,"running":0,"succeeded":0,"failed":0,"cancelled":0})");
  EXPECT_EQ(to_text(JobStats{21, 1, 2, 3, 4, 5, 6}),
            R"({"total":21,"draft":1,"queued":2,"running":3,"succeeded":4,"failed":5,"cancelled":6})");
  // The total is stored, not summed: a total of UINT64_MAX next to a cancelled count of UINT64_MAX
  // could not be any sum.
  EXPECT_EQ(to_text(JobStats{UINT64_MAX, 0, 0, 0, 0, 0, UINT64_MAX}),
            R"({"total":18446744073709551615,"draft":0,"queued":0,"running":0,"succeeded":0,"failed":0,)"
            R"("cancelled":18446744073709551615})");
}

TEST(SmallResults, DeletionAndStopAnswers) {
  EXPECT_EQ(to_text(BatchDeleteResult{1, 3}), R"({"deletedCount":1,"skippedCount":3})");
  // skippedCount is 32-bit unsigned.
  EXPECT_EQ(to_text(BatchDeleteResult{0, UINT32_MAX}), R"({"deletedCount":0,"skippedCount":4294967295})");
  EXPECT_EQ(to_text(DeleteJobResult{true}), R"({"deleted":true})");
  EXPECT_EQ(to_text(DeleteJobResult{false}), R"({"deleted":false})");
  EXPECT_EQ(to_text(StopPollingResult{true}), R"({"stopped":true})");
  EXPECT_EQ(to_text(StopPollingResult{false}), R"({"stopped":false})");
}

TEST(InputAssetRecord, WritesSixKeysInOrder) {
  const InputAsset asset{"1f0e4c2a-3b5d-4e6f-8a9b-0c1d2e3f4a5b",
                         "猫 \"1\".PNG",
                         "C:\\Users\\u\\AppData\\Roaming\\com.tavik.oculo\\input\\images\\1f0e.png",
                         "image/png",
                         52428800,
                         "2024-05-01T10:00:00.123+00:00"};
  EXPECT_EQ(to_text(asset),
            R"({"id":"1f0e4c2a-3b5d-4e6f-8a9b-0c1d2e3f4a5b","originalName":"猫 \"1\".PNG",)"
            R"("localPath":"C:\\Users\\u\\AppData\\Roaming\\com.tavik.oculo\\input\\images\\1f0e.png",)"
            R"("mimeType":"image/png","sizeBytes":52428800,"createdAt":"2024-05-01T10:00:00.123+00:00"})");
  InputAsset big = asset;
  big.sizeBytes = UINT64_MAX;
  // sizeBytes holds a full 64-bit unsigned value.
  EXPECT_NE(to_text(big).find(R"("sizeBytes":18446744073709551615,)"), std::string::npos);
}

TEST(TestConnectionResultRecord, AnsweredAndUnansweredForms) {
  struct Case {
    TestConnectionResult result;
    std::string text;
  };
  // When no answer came back, authenticated and statusCode are empty optionals and are written as
  // null. The last case shows statusCode is 16-bit unsigned (65535) and that empty strings stay
  // "".
  const Case cases[] = {
      {{true, false, 503, "https://x/v1/models", "服务暂不可用"},
       R"({"reachable":true,"authenticated":false,"statusCode":503,"checkedUrl":"https://x/v1/models",)"
       R"("message":"服务暂不可用"})"},
      {{true, true, 200, "https://x/v1/models", "连接成功"},
       R"({"reachable":true,"authenticated":true,"statusCode":200,"checkedUrl":"https://x/v1/models",)"
       R"("message":"连接成功"})"},
      {{false, std::nullopt, std::nullopt, "https://x/v1/models", "无法连接"},
       R"({"reachable":false,"authenticated":null,"statusCode":null,"checkedUrl":"https://x/v1/models",)"
       R"("message":"无法连接"})"},
      {{true, false, UINT16_MAX, "", ""},
       R"({"reachable":true,"authenticated":false,"statusCode":65535,"checkedUrl":"","message":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_text(c.result), c.text);
  }
}

TEST(NetworkStatusTexts, AreCamelCaseInDeclarationOrder) {
  const std::pair<NetworkStatus, const char*> cases[] = {
      {NetworkStatus::Unconfigured, "unconfigured"},
      {NetworkStatus::Checking, "checking"},
      {NetworkStatus::Stable, "stable"},
      {NetworkStatus::Unstable, "unstable"},
      {NetworkStatus::Disconnected, "disconnected"},
      {NetworkStatus::AuthFailed, "authFailed"},
      {NetworkStatus::ServiceUnavailable, "serviceUnavailable"},
      {NetworkStatus::CheckFailed, "checkFailed"},
  };
  // position checks that the enumerators are numbered 0 to 7 in this order. Each must be written
  // as a quoted camelCase string.
  int position = 0;
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(static_cast<int>(status), position++);
    Writer w;
    write_value(w, status);
    EXPECT_EQ(w.text(), std::string("\"") + text + "\"");
  }
}

TEST(NetworkHealthRecord, NoSamplesWritesAllThirteenKeys) {
  // A default NetworkHealth is unconfigured, has score 0, is inactive and has no samples, and its
  // nine optional fields are null. All thirteen keys are still written.
  EXPECT_EQ(to_text(NetworkHealth{}),
            R"({"status":"unconfigured","latencyMs":null,"avgLatencyMs":null,"stabilityScore":0,"samples":[],)"
            R"("isActive":false,"lastCheckedAt":null,"lastError":null,"errorCategory":null,"statusCode":null,)"
            R"("checkedUrl":null,"videoEndpoint":null,"recommendation":null})");
}

TEST(NetworkHealthRecord, FullSnapshot) {
  NetworkHealth health;
  health.status = NetworkStatus::AuthFailed;
  health.latencyMs = std::nullopt;  // the latest probe measured none
  // avgLatencyMs holds the full 32-bit unsigned range.
  health.avgLatencyMs = 4294967295u;
  health.stabilityScore = 100;
  // Samples keep their order, and a negative latency is written as it is.
  health.samples = {NetworkSample{120, true}, NetworkSample{-1, false}, NetworkSample{0, true}};
  health.isActive = true;
  health.lastCheckedAt = "2024-05-01T10:00:00.123Z";
  health.lastError = "API Key 无效";
  health.errorCategory = "auth_failed";
  health.statusCode = 401;
  health.checkedUrl = "https://x/v1/models";
  health.videoEndpoint =
      EndpointCheck{"video_task_creation", "POST", "https://x/v1/videos", false, 88, 401, "auth_failed", "HTTP 401"};
  health.recommendation = "请检查 API Key。";
  EXPECT_EQ(to_text(health),
            R"({"status":"authFailed","latencyMs":null,"avgLatencyMs":4294967295,"stabilityScore":100,)"
            R"("samples":[{"latencyMs":120,"success":true},{"latencyMs":-1,"success":false},)"
            R"({"latencyMs":0,"success":true}],"isActive":true,"lastCheckedAt":"2024-05-01T10:00:00.123Z",)"
            R"("lastError":"API Key 无效","errorCategory":"auth_failed","statusCode":401,)"
            R"("checkedUrl":"https://x/v1/models","videoEndpoint":{"name":"video_task_creation","method":"POST",)"
            R"("url":"https://x/v1/videos","success":false,"latencyMs":88,"statusCode":401,)"
            R"("errorCategory":"auth_failed","errorMessage":"HTTP 401"},"recommendation":"请检查 API Key。"})");

  // The one-byte score is written as a number, never as a character.
  health.stabilityScore = 255;
  EXPECT_NE(to_text(health).find(R"("stabilityScore":255,)"), std::string::npos);

  Writer sample;
  // INT32_MIN shows that a sample's latency is a signed 32-bit value.
  write_value(sample, NetworkSample{INT32_MIN, false});
  EXPECT_EQ(sample.text(), R"({"latencyMs":-2147483648,"success":false})");
  Writer check;
  // With its four optionals empty, an EndpointCheck still writes all eight keys, the empty ones as
  // null.
  write_value(check, EndpointCheck{"video_task_creation", "POST", "u", true, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt});
  EXPECT_EQ(check.text(), R"({"name":"video_task_creation","method":"POST","url":"u","success":true,"latencyMs":null,)"
                          R"("statusCode":null,"errorCategory":null,"errorMessage":null})");
}

}  // namespace
