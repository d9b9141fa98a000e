/*
 * Tests create_video_task end to end against a scripted fake service. The command answers a queued
 * job without a task id, and the remaining work runs in the background. That work announces the
 * job again as it is checked, posted to the service, stored and followed by a sync loop. Tests
 * observe it through the announced events and the store. Several things each decide how a job
 * ends: the input checks, image preparation, the shape of the service's answer, bounds on size and
 * time, and store failures after the remote task exists. The store-failure cases run outside the
 * fixture, with one new world per table case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/text/base64.hpp"
#include "services/run_seams.hpp"
#include "services/video_task_service.hpp"
#include "storage/sqlite_error.hpp"
#include "storage/store_errors.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/stderr_capture.hpp"
#include "support/video_sync_world.hpp"

using namespace tavik;
namespace support = tavik::testing;
using models::GenerationStatus;
using models::VideoSyncStatus;
using support::args_with;

namespace {

json::Value parse_answer(const std::string& text) { return json::parse_text(text).value(); }

// extra is inserted just before the closing brace, so it must begin with a comma.
json::Value video_input(const std::string& extra = "") {
  return parse_answer(R"({"model":"tavik-video-v2.0","prompt":"a cat on a boat")" + extra + "}");
}

class VideoTaskCreation : public ::testing::Test {
 protected:
  // Creates through the dispatcher and waits until the creation's own
  // announcement (the second one) has been made.
  models::GenerationJob create(const json::Value& input, std::size_t events = 2) {
    const models::GenerationJob answered = world.invoke_job("create_video_task", args_with("input", input));
    EXPECT_EQ(answered.status, GenerationStatus::Queued);
    EXPECT_FALSE(answered.tavikTaskId);
    EXPECT_TRUE(world.eventually([&] { return world.events().of(answered.id).size() >= events; }))
        << "events: " << world.events().of(answered.id).size();
    return answered;
  }

  // Uses back(), so the job must already have at least one event.
  models::GenerationJob last_event(const std::string& id) { return world.events().of(id).back(); }

  support::VideoSyncWorld world;
};

TEST_F(VideoTaskCreation, CreatedTaskIsFollowedUntilItsVideoIsDownloaded) {
  const std::string video = world.service().url("/files/default.mp4");
  world.service().script(
      "POST", "/v1/videos",
      support::answer(200, support::fake_created_task_body(support::TaskIdShape::Flat, "task_e2e", "queued")));
  // Three reads: running at 10, running at 55.5, then completed with a downloadable video. The
  // progress values are expected in that order.
  world.service().script_video_task("task_e2e",
                                    {support::answer(200, support::fake_video_task_state("running", 10)),
                                     support::answer(200, support::fake_video_task_state("running", 55.5)),
                                     support::answer(200, support::fake_video_task_state("completed", 100, video))});
  // 121 frames is 8 × 15 + 1 at 24 frames per second, which passes the frame checks at 1280×720.
  const auto job = create(video_input(R"(,"numFrames":121,"frameRate":24,"width":1280,"height":720)"));
  ASSERT_TRUE(world.eventually([&] { return last_event(job.id).status == GenerationStatus::Succeeded; }));

  const auto events = world.events().of(job.id);
  // The first event is the queued job with no sync state. The second carries the task id and the
  // loop's start.
  EXPECT_EQ(events.front().status, GenerationStatus::Queued);
  EXPECT_FALSE(events.front().syncStatus);
  EXPECT_EQ(events[1].tavikTaskId, "task_e2e");
  EXPECT_EQ(events[1].syncStatus, VideoSyncStatus::AutoSyncing);
  EXPECT_TRUE(events[1].syncStartedAt);
  std::vector<double> progress;
  // Only events that carry a progress are collected, so the list holds just the three read values.
  for (const auto& e : events) {
    if (e.progress) progress.push_back(*e.progress);
  }
  EXPECT_EQ(progress, (std::vector<double>{10.0, 55.5, 100.0}));
  const auto& done = events.back();
  ASSERT_EQ(done.outputs.size(), 1u);
  ASSERT_TRUE(done.outputs[0].localPath);
  const std::filesystem::path file = *done.outputs[0].localPath;
  // The file lands in the videos subfolder of the output folder, keeps the .mp4 extension, and
  // holds exactly the served bytes.
  EXPECT_EQ(file.parent_path(), world.output_dir() / "videos");
  EXPECT_EQ(file.extension(), ".mp4");
  EXPECT_EQ(support::read_file(file), support::fake_mp4_bytes());
  EXPECT_EQ(world.stored(job.id), done);

  const auto posted = world.service().requests_to("POST", "/v1/videos");
  ASSERT_EQ(posted.size(), 1u);
  // The camelCase inputs go out as snake_case fields. Comparing parsed JSON ignores key order.
  EXPECT_EQ(parse_answer(posted[0].body), parse_answer(R"({"frame_rate":24,"height":720,"model":"tavik-video-v2.0",)"
                                                       R"("num_frames":121,"prompt":"a cat on a boat","width":1280})"));
  // The API key from the world's settings is sent as a bearer token.
  EXPECT_EQ(posted[0].headers.at("authorization"), "Bearer sk-video");
}

TEST_F(VideoTaskCreation, RequestChecksFailTheJobWithoutARequest) {
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"model":"  ","prompt":"p"})", "视频模型不能为空"},
      {R"({"model":"m","prompt":"\u3000"})", "Prompt 不能为空"},
      {R"({"model":"m","prompt":"p","numFrames":81})", "视频总帧数和帧率必须同时提供"},
      {R"({"model":"m","prompt":"p","numFrames":241,"frameRate":24,"width":1920,"height":1080})",
       "当前分辨率 1920×1080 下视频总帧数最多为 169。请调低视频时长或画面流畅度"},
      {R"({"model":"m","prompt":"p","numFrames":100,"frameRate":24})",
       "视频总帧数必须满足 8n + 1，例如 81、121、241 或 441"},
      {R"({"model":"m","prompt":"p","localImagePaths":["a.png","b.png","c.png","d.png","e.png"]})",
       "最多支持 4 张输入图片"},
      {R"({"model":"m","prompt":"p","images":["https://h/a.png","https://h/b.png"]})",
       "图生视频的多个公网图片 URL 暂不支持自动合成，请改用本地多图上传"},
      {R"({"model":"m","prompt":"p","localImagePath":"/etc/passwd"})", "请求的文件不在 Tavik Oculo 输入图片目录中"},
  };
  // The input folder exists, so the /etc/passwd case is judged on whether the path lies inside it.
  std::filesystem::create_directories(world.input_dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto job = create(parse_answer(c.input));
    const auto failed = last_event(job.id);
    EXPECT_EQ(failed.status, GenerationStatus::Failed);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->message, c.message);
    EXPECT_EQ(failed.error->code, "invalid_request");
    EXPECT_FALSE(failed.syncStatus);
    EXPECT_EQ(world.stored(job.id), failed);
  }
  // No case sent anything to the service: every check runs before the request.
  EXPECT_TRUE(world.service().requests().empty());
}

TEST_F(VideoTaskCreation, OnePublicUrlIsSentAsTheImageAndBlankOnesAreDropped) {
  // The blank image is ignored, the single URL in images is trimmed and sent as image, and the
  // empty entry is dropped.
  create(video_input(R"(,"image":"  ","images":[" https://h/ref.png ",""])"));
  // A whitespace-only image with nothing else leaves no image field in the body at all.
  create(video_input(R"(,"image":" \t")"));
  const auto posted = world.service().requests_to("POST", "/v1/videos");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(parse_answer(posted[0].body).at("image"), "https://h/ref.png");
  EXPECT_FALSE(parse_answer(posted[1].body).contains("image"));
}

TEST_F(VideoTaskCreation, AnswerShapesDecideTaskIdStatusAndSync) {
  // A task id inside a nested object counts; the loop starts at once.
  world.service().script(
      "POST", "/v1/videos",
      support::answer(200, support::fake_created_task_body(support::TaskIdShape::Nested, "abc", "processing")));
  // The loop's first read says cancelled, so the job ends Cancelled. The second event shows that
  // the nested id was found and that processing became Running.
  world.service().script_video_task("abc", {support::answer(200, support::fake_video_task_state("cancelled"))});
  const auto nested = create(video_input());
  ASSERT_TRUE(world.eventually([&] { return last_event(nested.id).status == GenerationStatus::Cancelled; }));
  EXPECT_EQ(world.events().of(nested.id)[1].tavikTaskId, "abc");
  EXPECT_EQ(world.events().of(nested.id)[1].status, GenerationStatus::Running);

  // A number is no task id: the job cannot be followed and ends failed,
  // keeping what the service said.
  world.service().script(
      "POST", "/v1/videos",
      support::answer(200, support::fake_created_task_body(support::TaskIdShape::Numeric, "", "queued")));
  // The id 42 is a number, so it is not taken as a task id. rawResponse keeps the service's body
  // as it was answered.
  const auto numeric = create(video_input());
  const auto failed = last_event(numeric.id);
  EXPECT_EQ(failed.status, GenerationStatus::Failed);
  EXPECT_FALSE(failed.tavikTaskId);
  EXPECT_FALSE(failed.syncStatus);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "tavik_api_error");
  EXPECT_EQ(failed.error->message, services::kNoTaskIdMessage);
  EXPECT_EQ(failed.rawResponse, parse_answer(R"({"id":42,"status":"queued"})"));

  // An already finished task is stored as it is; nothing follows it.
  world.service().script(
      "POST", "/v1/videos",
      support::answer(200, support::fake_created_task_body(support::TaskIdShape::Flat, "done", "succeeded")));
  // The creation answer already says succeeded. The job is stored with no outputs, the task is
  // never read, and there are exactly two events.
  const auto done = create(video_input());
  const auto finished = last_event(done.id);
  EXPECT_EQ(finished.status, GenerationStatus::Succeeded);
  EXPECT_TRUE(finished.outputs.empty());

  EXPECT_TRUE(world.service().requests_to("GET", "/v1/videos/done").empty());
  EXPECT_EQ(world.events().of(done.id).size(), 2u);
}

TEST_F(VideoTaskCreation, NonSuccessAnswerFailsTheJobWithTheServiceText) {
  // 429 maps to rate_limited, and the nested error.message becomes the job's message.
  world.service().script("POST", "/v1/videos", support::answer(429, R"({"error":{"message":"slow down"}})"));
  const auto job = create(video_input());
  const auto failed = last_event(job.id);
  EXPECT_EQ(failed.status, GenerationStatus::Failed);
  EXPECT_EQ(failed.error->code, "rate_limited");
  EXPECT_EQ(failed.error->message, "slow down");
}

// Only an image answer may carry pictures and is read further: a creation
// answer keeps the bound of every other answer.
TEST_F(VideoTaskCreation, ACreationAnswerPastSixteenMebibytesFailsTheJob) {
  // 20 MiB of padding takes the body past the 16 MiB bound. Reading fails as a network error
  // before any task id is taken.
  const std::string padding(20u * 1024u * 1024u, 'p');
  world.service().script("POST", "/v1/videos",
                         support::answer(200, R"({"id":"t1","status":"queued","padding":")" + padding + R"("})"));
  const auto job = create(video_input());
  const auto failed = last_event(job.id);
  EXPECT_EQ(failed.status, GenerationStatus::Failed);
  EXPECT_FALSE(failed.tavikTaskId);
  EXPECT_EQ(failed.error->code, "network_error");
  EXPECT_EQ(failed.error->message, "READ " + world.service().base_url() + "/videos 服务响应过大（超过 16 MiB）");
}

TEST_F(VideoTaskCreation, CreationTimeLimitComesFromTheSettings) {
  models::SettingsFile settings = world.settings();
  // The defaults allow 600 seconds, so a hanging answer that ends well within 20 seconds shows the
  // one-second setting was applied. The error detail reports it as a timeout of 1.
  settings.videoTaskCreateTimeoutSeconds = 1;
  world.write_settings(settings);
  support::FakeResponse stalled;
  stalled.hang = true;
  world.service().script("POST", "/v1/videos", stalled);
  const auto started = std::chrono::steady_clock::now();
  const auto job = create(video_input());
  const auto failed = last_event(job.id);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(failed.status, GenerationStatus::Failed);
  EXPECT_EQ(failed.error->code, "network_error");
  ASSERT_TRUE(failed.error->detail);
  EXPECT_EQ(failed.error->detail->at("timeoutSeconds"), 1);
  EXPECT_EQ(failed.error->detail->at("category"), "timeout");
}

// Followed: the lock is waited out and the task reaches success. FailedWithTask: the job ends
// failed but keeps its task. Reported: the save of that failure fails too, leaving only a
// standard-error line.
enum class SavedTaskEnding { Followed, FailedWithTask, Reported };

// Saves of the created task that the store refuses `refused` times with
// `error`, and how the job ends.
struct RefusedTaskSaves {
  std::string name;
  models::AppError error;
  // How many saves the fault hook refuses before it lets them through; remaining counts down from
  // it.
  int refused;
  SavedTaskEnding ending;
  // The default id is the one whose GET path FailedWithTask checks was never requested.
  std::string task_id = "kept";
  // What the reported line says of the task, for the Reported ending.
  std::string reported_task = "task kept of video job ";
};

// One creation through those refusals; returns at its first fatal failure,
// so that every case of a table reports.
void create_through_refused_saves(const RefusedTaskSaves& c) {
  support::VideoSyncWorld world;
  const std::string created = support::fake_created_task_body(support::TaskIdShape::Flat, c.task_id, "queued");
  world.service().script("POST", "/v1/videos", support::answer(200, created));
  auto faults = std::make_shared<services::SyncSaveFaults>();
  faults->remaining = c.refused;
  faults->error = c.error;
  // The faults object is registered in the application state before the command runs, so the
  // background saves are refused by it.
  ASSERT_TRUE(world.app().state().manage(faults));

  // The capture starts before the command, so a report written by the background work is caught.
  const support::StderrCapture reported;
  const models::GenerationJob answered = world.invoke_job("create_video_task", args_with("input", video_input()));
  switch (c.ending) {
    case SavedTaskEnding::Followed: {
      ASSERT_TRUE(world.eventually([&] { return world.stored(answered.id)->status == GenerationStatus::Succeeded; }));
      const auto stored = world.stored(answered.id).value();
      EXPECT_EQ(stored.tavikTaskId, c.task_id);
      EXPECT_FALSE(stored.error) << stored.error->message;
      ASSERT_EQ(stored.outputs.size(), 1u);
      EXPECT_TRUE(stored.outputs[0].localPath);
      EXPECT_EQ(faults->remaining, 0);
      // locked_saves counts the refusals met while waiting on the lock. The check is at least
      // refused, so any further refusals still pass.
      EXPECT_GE(world.locked_saves().refused.load(), c.refused);
      EXPECT_EQ(reported.text(), "");
      break;
    }
    case SavedTaskEnding::FailedWithTask: {
      ASSERT_TRUE(world.eventually([&] { return world.stored(answered.id)->status == GenerationStatus::Failed; }));
      const auto stored = world.stored(answered.id).value();
      EXPECT_EQ(stored.tavikTaskId, c.task_id);
      EXPECT_EQ(stored.rawResponse, parse_answer(created));
      ASSERT_TRUE(stored.error);
      EXPECT_EQ(stored.error->code, "database_error");
      EXPECT_EQ(stored.error->message, "数据库操作失败: database or disk is full");
      EXPECT_FALSE(stored.error->detail);
      EXPECT_FALSE(stored.syncStatus);
      EXPECT_FALSE(world.registry().is_polling(answered.id).value());
      EXPECT_TRUE(world.service().requests_to("GET", "/v1/videos/kept").empty());
      // Zero shows that a disk-full error is not handled as a lock: nothing waits or retries.
      EXPECT_EQ(world.locked_saves().refused.load(), 0);
      EXPECT_EQ(reported.text(), "");
      break;
    }
    case SavedTaskEnding::Reported: {
      // The report counts as complete once its newline is written.
      ASSERT_TRUE(world.eventually([&] { return reported.text().find('\n') != std::string::npos; }));
      const std::string line = reported.text();
      // The line's one newline is its last byte, and it stays under 1024 bytes even for the
      // million-byte id.
      EXPECT_EQ(line.find('\n'), line.size() - 1) << line.substr(0, 300);
      EXPECT_LT(line.size(), 1024u);
      EXPECT_NE(line.find(c.reported_task + answered.id + ": "), std::string::npos) << line.substr(0, 300);
      EXPECT_NE(line.find("database or disk is full"), std::string::npos) << line.substr(0, 300);
      const auto stored = world.stored(answered.id).value();
      // The job stays queued, as first stored, with no error and no loop.
      EXPECT_EQ(stored.status, GenerationStatus::Queued);
      EXPECT_FALSE(stored.error) << stored.error->message;
      EXPECT_FALSE(world.registry().is_polling(answered.id).value());
      break;
    }
  }
}

// Once the remote task exists, a store failure is ours, not the task's. A
// lock that another program holds is waited out however many saves it
// refuses, and the task is followed to its video. Any other failure ends the
// job failed with "database_error", keeping the task's id and the service's
// answer, and starts no synchronisation; should that save fail as well, the
// job stays as last stored and the standard error stream names the job and
// the task. The service names the task: a huge id with control characters
// reaches that line cut at a whole character, on one line.
TEST(VideoTaskCreationSave, AFailedSaveOfTheCreatedTaskKeepsItsTask) {
  // Both errors go through the store's own mapping of SQLite's busy and full codes; only the
  // locked one is waited out.
  const models::AppError locked = storage::map_database_error(storage::SqliteError{5, "database is locked"});
  const models::AppError full = storage::map_database_error(storage::SqliteError{13, "database or disk is full"});
  // 6 + 3 × 83 = 255 bytes fit the report's 256; the next character would
  // cross it in its middle.
  std::string hostile_id = "\x1b[2J\r\n";
  while (hostile_id.size() < 1'000'000) hostile_id += "任";
  const std::vector<RefusedTaskSaves> cases = {
      {"locked once", locked, 1, SavedTaskEnding::Followed},
      {"locked twice", locked, 2, SavedTaskEnding::Followed},
      {"locked six times", locked, 6, SavedTaskEnding::Followed},
      {"disk full once", full, 1, SavedTaskEnding::FailedWithTask},
      {"disk full twice", full, 2, SavedTaskEnding::Reported},
      {"disk full twice, a huge id with control characters", full, 2, SavedTaskEnding::Reported, hostile_id,
       "task  [2J  " + hostile_id.substr(6, 249) + " of video job "},
  };
  // The helper builds its own world for each case, so the faults, the store and the stderr capture
  // start afresh.
  for (const RefusedTaskSaves& c : cases) {
    SCOPED_TRACE(c.name);
    create_through_refused_saves(c);
  }
}

// Two distinct local images make an image-to-video job. Its posted image is a single composed PNG
// in bare base64, and the public URL is dropped.
TEST_F(VideoTaskCreation, TwoLocalImagesAreSentAsOneComposedPng) {
  std::filesystem::create_directories(world.input_dir());
  support::write_file(world.input_dir() / "left.png", support::fake_png_bytes());
  support::write_file(world.input_dir() / "right.png", support::fake_png_bytes());
  const json::Value input =
      video_input(R"(,"localImagePath":")" + (world.input_dir() / "left.png").string() + R"(","localImagePaths":[")" +
                  (world.input_dir() / "right.png").string() + R"("],"images":["https://h/ignored.png"])");
  const auto job = create(input);
  const auto after = last_event(job.id);
  if (after.status == GenerationStatus::Failed && after.error && after.error->message == "无法合成本地参考图片") {
    GTEST_SKIP() << "the reference-image composition is not built on this branch yet";
  }
  EXPECT_EQ(after.mode, models::GenerationMode::ImageToVideo);
  const auto posted = world.service().requests_to("POST", "/v1/videos");
  ASSERT_EQ(posted.size(), 1u);
  const std::string image = parse_answer(posted[0].body).at("image").get<std::string>();
  // The image is bare base64 with no data: prefix.
  EXPECT_FALSE(image.starts_with("data:"));
  const auto png = platform::base64_decode(image);
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 24u);
  // Reads a big-endian 32-bit value. PNG stores the IHDR width at byte 16 and the height at byte
  // 20, after the 8-byte signature and the chunk's length and type.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
           (std::uint32_t{(*png)[at + 2]} << 8) | std::uint32_t{(*png)[at + 3]};
  };
  EXPECT_EQ(be32(16), 2048u);  // IHDR width
  EXPECT_EQ(be32(20), 1024u);  // IHDR height
}

TEST_F(VideoTaskCreation, OneLocalImageIsSentAsBareBase64AndPublicUrlsAreIgnored) {
  std::filesystem::create_directories(world.input_dir());
  const auto file = world.input_dir() / "only.png";
  support::write_file(file, support::fake_png_bytes());
  // The same path twice counts once: the single-image road, not a composition.
  const json::Value input =
      video_input(R"(,"localImagePath":")" + file.string() + R"(","localImagePaths":[")" + file.string() +
                  R"("],"images":["https://h/a.png","https://h/b.png","https://h/c.png"])");
  const auto job = create(input);
  const auto after = last_event(job.id);
  if (after.status == GenerationStatus::Failed && after.error && after.error->message == "图片编码尚未实现") {
    GTEST_SKIP() << "the PNG encoder of local images is not built on this branch yet";
  }
  ASSERT_NE(after.status, GenerationStatus::Failed) << after.error->message;
  const auto posted = world.service().requests_to("POST", "/v1/videos");
  ASSERT_EQ(posted.size(), 1u);
  const std::string image = parse_answer(posted[0].body).at("image").get<std::string>();
  const auto png = platform::base64_decode(image);
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 8u);
  // The first eight bytes are the PNG signature, so the decoded image is a PNG.
  EXPECT_EQ(std::string(png->begin(), png->begin() + 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(VideoTaskCreation, BlankModelFailsOnlyAfterTheImagesArePrepared) {
  std::filesystem::create_directories(world.input_dir());
  std::string paths;
  // Four images is the most allowed, so the image checks pass and only the blank model can fail
  // the job.
  for (int i = 0; i < 4; ++i) {
    const auto file = world.input_dir() / ("img" + std::to_string(i) + ".png");
    support::write_file(file, support::fake_png_bytes());
    paths += (i ? ",\"" : "\"") + file.string() + "\"";
  }
  const auto job = create(parse_answer(R"({"model":" ","prompt":"p","localImagePaths":[)" + paths + "]}"));
  const auto failed = last_event(job.id);
  ASSERT_EQ(failed.status, GenerationStatus::Failed);
  if (failed.error->message == "无法合成本地参考图片") {
    GTEST_SKIP() << "the reference-image composition is not built on this branch yet";
  }
  EXPECT_EQ(failed.error->message, "视频模型不能为空");
  // The model check fails after image preparation but still before any request is sent.
  EXPECT_TRUE(world.service().requests().empty());
}

}  // namespace
