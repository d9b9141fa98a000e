/*
 * Tests how a video task answer is read and how a refresh turns it into a job.
 * read_video_task_answer takes status, progress, video address and error text from parsed JSON,
 * and helper functions map legacy encoding errors and match outputs to an address. The fixture
 * builds a generation context from a fake world's settings with automatic download switched on or
 * off. It then runs refresh_video_task to completion on the world's runtime. The fake service
 * replays scripted HTTP answers per task id, records each request and serves files, so tests can
 * check the returned job and the exact request sent.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_record.hpp"
#include "services/generation_context.hpp"
#include "services/job_construction.hpp"
#include "services/video_task_refresh.hpp"
#include "support/temp_dir.hpp"
#include "support/video_sync_world.hpp"

using namespace tavik;
namespace support = tavik::testing;
using models::GenerationStatus;

namespace {

// Calls value() without checking, so every text passed in here is valid JSON, including "null".
json::Value parse(const std::string& text) { return json::parse_text(text).value(); }

TEST(VideoTaskAnswer, LookupsTable) {
  struct Case {
    std::string answer;
    std::optional<std::string> status;
    std::optional<double> progress;
    std::optional<std::string> video_url;
    std::optional<std::string> error_text;
  };
  // Status is trimmed and may sit nested under "state". A string progress such as "50" is ignored,
  // and 0.5 is kept unscaled. An address under an address key needs an http or https scheme, so
  // the ftp one yields nothing. Error text comes trimmed from "message" or from a nested error
  // object.
  const std::vector<Case> cases = {
      {R"({"status":"SUCCEEDED","video_url":"https://h/v.mp4"})", "SUCCEEDED", std::nullopt, "https://h/v.mp4",
       std::nullopt},
      {R"({"data":{"state":"processing","percent":42}})", "processing", 42.0, std::nullopt, std::nullopt},
      {R"({"progress":"50"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {R"({"progress":0.5,"status":"  running  "})", "running", 0.5, std::nullopt, std::nullopt},
      // An id under the first address key is passed over for the next key.
      {R"({"revised_from_video_id":"vid_123","video_url":"https://h/a.mp4"})", std::nullopt, std::nullopt,
       "https://h/a.mp4", std::nullopt},
      {R"({"revised_from_video_id":"https://h/revised.mp4","video_url":"https://h/a.mp4"})", std::nullopt, std::nullopt,
       "https://h/revised.mp4", std::nullopt},
      {R"({"output":{"url":"https://h/o.mp4"}})", std::nullopt, std::nullopt, "https://h/o.mp4", std::nullopt},
      {R"({"result":"ftp://h/a.mp4"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      // Nothing under the keys: the first output candidate with an address.
      {R"({"files":["https://h/clip.mp4"]})", std::nullopt, std::nullopt, "https://h/clip.mp4", std::nullopt},
      {R"({"status":"failed","message":" boom "})", "failed", std::nullopt, std::nullopt, "boom"},
      {R"({"error":{"message":"nested"}})", std::nullopt, std::nullopt, std::nullopt, "nested"},
      {"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto reading = services::read_video_task_answer(parse(c.answer));
    EXPECT_EQ(reading.status, c.status);
    EXPECT_EQ(reading.progress, c.progress);
    EXPECT_EQ(reading.video_url, c.video_url);
    EXPECT_EQ(reading.error_text, c.error_text);
  }
}

// The match ignores ASCII case and can sit inside longer text, but needs exactly one space, so the
// double-spaced form fails. Only matching text is replaced by the fixed message; any other text
// passes through unchanged.
TEST(VideoTaskAnswer, LegacyEncodingIsRecognisedInAnyAsciiCase) {
  EXPECT_TRUE(services::is_legacy_encoding_error("binascii.Error: Incorrect Padding"));
  EXPECT_TRUE(services::is_legacy_encoding_error("INCORRECT PADDING"));
  EXPECT_FALSE(services::is_legacy_encoding_error("incorrect  padding"));
  EXPECT_EQ(services::remote_failure_message("Incorrect padding"), services::kLegacyEncodingMessage);
  EXPECT_EQ(services::remote_failure_message("quota exceeded"), "quota exceeded");
}

// With no address, the outputs come back unchanged. With an address equal to one output's
// remoteUrl, only that output is kept. Otherwise a new output is made with a fresh 36-character
// id, the given job id, no local path and the last argument as its creation time.
TEST(VideoTaskAnswer, ResolveOutputsKeepsAtMostTheMatchingOne) {
  models::GenerationOutput kept;
  kept.id = "o1";
  kept.jobId = "j";
  kept.outputType = models::GenerationOutputType::Video;
  kept.remoteUrl = "https://h/a.mp4";
  kept.localPath = "/out/videos/a.mp4";
  kept.createdAt = "2024-01-01T00:00:00+00:00";
  models::GenerationOutput other = kept;
  other.id = "o2";
  other.remoteUrl = "https://h/b.mp4";
  // The matching output is placed second, so keeping it proves a search rather than taking the
  // first entry.
  const std::vector<models::GenerationOutput> outputs = {other, kept};

  EXPECT_EQ(services::resolve_video_outputs("j", outputs, std::nullopt, "t"), outputs);
  const auto same = services::resolve_video_outputs("j", outputs, std::string("https://h/a.mp4"), "t");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0], kept);
  const auto fresh = services::resolve_video_outputs("j", outputs, std::string("https://h/a.mp4?v=2"), "t");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0].id, "o1");
  EXPECT_EQ(fresh[0].id.size(), 36u);
  EXPECT_EQ(fresh[0].jobId, "j");
  EXPECT_EQ(fresh[0].remoteUrl, "https://h/a.mp4?v=2");
  EXPECT_FALSE(fresh[0].localPath);
  EXPECT_EQ(fresh[0].createdAt, "t");
}

class VideoTaskRefresh : public ::testing::Test {
 protected:
  // Works on a copy of the world's settings, so the automatic-download flag set here never leaks
  // into other tests. A context failure is thrown as a setup error instead of being returned like
  // a refresh result.
  Result<models::GenerationJob, models::AppError> refresh(const std::string& task_id,
                                                          std::optional<models::GenerationJob> job,
                                                          bool auto_download = false) {
    models::SettingsFile settings = world.settings();
    settings.autoDownload = auto_download;
    auto context = services::build_generation_context(world.app(), settings);
    if (!context) throw std::runtime_error(context.error().message);
    return world.runtime().block_on(
        services::refresh_video_task(world.runtime().blocking(), context.value(), task_id, std::move(job)));
  }

  // Seeds a stale task id "old", an AutoSyncing state, a sync start time and an earlier
  // download_failed error, so tests can see each one replaced, kept or cleared.
  models::GenerationJob running_job() {
    models::VideoGenerationInput input;
    input.model = "m";
    input.prompt = "p";
    models::GenerationJob job = services::new_video_job(input);
    job.status = GenerationStatus::Running;
    job.tavikTaskId = "old";
    job.syncStatus = models::VideoSyncStatus::AutoSyncing;
    job.syncStartedAt = "2024-01-01T00:00:00+00:00";
    job.error = models::GenerationError{"download_failed", "earlier", std::nullopt};
    return job;
  }

  support::VideoSyncWorld world;
};

TEST_F(VideoTaskRefresh, AnswersBecomeStatusErrorAndSyncFields) {
  struct Case {
    int http_status;
    std::string body;
    GenerationStatus status;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    bool sync_cleared;
  };
  // Running keeps the sync fields and turns the message into a task_failed error. Failed,
  // cancelled and completed clear the sync fields. Completed with no address still succeeds but
  // carries download_failed. "complete", "{}" and "" are unrecognised, so the job stays Running
  // and the earlier error is dropped.
  const std::vector<Case> cases = {
      {200, R"({"status":"running","message":"slow"})", GenerationStatus::Running, "task_failed", "slow", false},
      {200, R"({"status":"failed"})", GenerationStatus::Failed, "task_failed", "Tavik 视频任务执行失败", true},
      {200, R"({"status":"error","error":"Incorrect PADDING"})", GenerationStatus::Failed,
       "legacy_video_image_encoding", std::string(services::kLegacyEncodingMessage), true},
      {200, R"({"status":"completed"})", GenerationStatus::Succeeded, "download_failed",
       std::string(services::kNoVideoAddressMessage), true},
      {200, R"({"status":"cancelled"})", GenerationStatus::Cancelled, std::nullopt, std::nullopt, true},
      {200, R"({"status":"complete"})", GenerationStatus::Running, std::nullopt, std::nullopt, false},
      {200, "{}", GenerationStatus::Running, std::nullopt, std::nullopt, false},
      {200, "", GenerationStatus::Running, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    world.service().script_video_task("t1", {support::answer(c.http_status, c.body)});
    // The id is trimmed before the lookup, so " t1 " reaches the script for "t1" and replaces the
    // stale "old".
    auto refreshed = refresh(" t1 ", running_job());
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    const auto& job = refreshed.value();
    EXPECT_EQ(job.tavikTaskId, "t1");
    EXPECT_EQ(job.status, c.status);
    EXPECT_EQ(job.error ? std::optional<std::string>(job.error->code.value_or("")) : std::nullopt, c.error_code);
    EXPECT_EQ(job.error ? std::optional<std::string>(job.error->message) : std::nullopt, c.error_message);
    // Cleared means all three sync fields are empty. The running cases keep AutoSyncing, so they
    // count as not cleared.
    EXPECT_EQ(!job.syncStatus && !job.syncStartedAt && !job.syncMessage, c.sync_cleared);
    ASSERT_TRUE(job.lastSyncedAt);
    // One timestamp is written to both fields; progress is absent because no answer here carries
    // one.
    EXPECT_EQ(job.updatedAt, *job.lastSyncedAt);
    EXPECT_FALSE(job.progress);
  }
}

TEST_F(VideoTaskRefresh, PlainTextAnswerIsKeptAsText) {
  // A non-JSON answer is wrapped as a "text" field, so rawResponse still holds an object.
  world.service().script_video_task("t1", {support::answer(200, "hello", "text/plain")});
  auto refreshed = refresh("t1", std::nullopt);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->rawResponse, parse(R"({"text":"hello"})"));
  EXPECT_EQ(refreshed->status, GenerationStatus::Running);
  // Without a local job, one is made for the task, paused until someone
  // synchronises it.
  EXPECT_EQ(refreshed->mode, models::GenerationMode::TextToVideo);
  EXPECT_EQ(refreshed->syncStatus, models::VideoSyncStatus::Paused);
  EXPECT_EQ(refreshed->syncMessage, "该任务尚未开启自动同步");
  EXPECT_EQ(refreshed->model, "tavik-video-v2.0");
}

TEST_F(VideoTaskRefresh, FailedRequestsGiveRefinedErrors) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  };
  // The code follows the HTTP status: 401 gives invalid_api_key, 429 gives rate_limited, and
  // anything else the generic code. The message comes from the body's message or nested
  // error.message. If neither is present, it falls back to "HTTP", the status and its reason
  // phrase.
  const std::vector<Case> cases = {
      {404, R"({"message":"no such task"})", "tavik_api_error", "no such task"},
      {404, "", "tavik_api_error", "HTTP 404 Not Found"},
      {401, R"({"error":{"message":"bad key"}})", "invalid_api_key", "bad key"},
      {429, "{}", "rate_limited", "HTTP 429 Too Many Requests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    world.service().script_video_task("t1", {support::answer(c.status, c.body)});
    auto refreshed = refresh("t1", running_job());
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().code, c.code);
    EXPECT_EQ(refreshed.error().message, c.message);
  }
}

TEST_F(VideoTaskRefresh, BlankIdIsRefusedWithoutARequest) {
  // Space, U+3000 and tab trim to nothing, so the refresh stops before any request and leaves
  // detail unset.
  auto refreshed = refresh(" \u3000\t", running_job());
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().code, "invalid_request");
  EXPECT_EQ(refreshed.error().message, "视频任务 ID 不能为空");
  EXPECT_FALSE(refreshed.error().detail);
  EXPECT_TRUE(world.service().requests().empty());
}

TEST_F(VideoTaskRefresh, TaskIdTravelsAsOneEncodedPathSegment) {
  struct Case {
    std::string id;
    std::string target;
  };
  // Slash, question mark, equals sign and hash are percent-encoded, so the id cannot add path
  // segments or a query. A bare ".." is encoded as %2E%2E, while "../models" only needs its slash
  // encoded to stay one segment. The id is trimmed first, and its inner space becomes %20.
  const std::vector<Case> cases = {
      {"a/b", "/v1/videos/a%2Fb"},         {"x?y=1#z", "/v1/videos/x%3Fy%3D1%23z"},
      {"..", "/v1/videos/%2E%2E"},         {"../models", "/v1/videos/..%2Fmodels"},
      {" task 1 ", "/v1/videos/task%201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Clearing before each case means the single recorded request belongs to this id.
    world.service().clear_requests();
    auto refreshed = refresh(c.id, std::nullopt);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    const auto sent = world.service().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer sk-video");
  }
}

TEST_F(VideoTaskRefresh, SucceededTaskIsDownloadedWhenAutomaticDownloadIsOn) {
  // The fake state points at a file the world itself serves, so the download can be checked byte
  // for byte.
  world.service().script_video_task(
      "t1", {support::answer(200, support::fake_video_task_state("SUCCEEDED", std::nullopt,
                                                                 world.service().url("/files/default.mp4")))});
  auto refreshed = refresh("t1", running_job(), true);
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->outputs.size(), 1u);
  const auto& output = refreshed->outputs[0];
  EXPECT_EQ(output.remoteUrl, world.service().url("/files/default.mp4"));
  ASSERT_TRUE(output.localPath);
  // Downloaded videos land in the "videos" folder under the configured output directory.
  EXPECT_EQ(std::filesystem::path(*output.localPath).parent_path(), world.output_dir() / "videos");
  EXPECT_EQ(support::read_file(*output.localPath), support::fake_mp4_bytes());
  EXPECT_FALSE(refreshed->error);
  EXPECT_FALSE(refreshed->progress);
}

TEST_F(VideoTaskRefresh, CompletedWithoutAddressKeepsAnEarlierOutput) {
  // In the table, a completed answer with no address and no earlier output gave download_failed.
  // Here the earlier output is kept as it was, and no error is set.
  models::GenerationJob job = running_job();
  models::GenerationOutput earlier;
  earlier.id = "o1";
  earlier.jobId = job.id;
  earlier.outputType = models::GenerationOutputType::Video;
  earlier.remoteUrl = "https://h/a.mp4";
  earlier.localPath = "/somewhere/a.mp4";
  earlier.createdAt = job.createdAt;
  job.outputs = {earlier};
  world.service().script_video_task("t1", {support::answer(200, R"({"status":"completed"})")});
  auto refreshed = refresh("t1", job, true);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->outputs, std::vector<models::GenerationOutput>{earlier});
  EXPECT_FALSE(refreshed->error);
}

}  // namespace
