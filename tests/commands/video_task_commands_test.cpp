/*
 * Exercises the video-task commands through a scripted sync world: stopping polling, pause,
 * resume, status and poll. The world's fake service answers each task's reads in the order they
 * are scripted. Each test stores jobs, invokes commands with JSON arguments, and observes three
 * things: the stored job, the announced events and the polling registry. Background loops change
 * those after a command returns, so loop state is checked through eventually rather than read
 * once. followed_job is the common way to get a job whose loop is registered and waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/json/json_record.hpp"
#include "services/job_construction.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/video_sync_world.hpp"

using namespace tavik;
namespace support = tavik::testing;
using models::GenerationStatus;
using models::VideoSyncStatus;
using support::args_with;
using support::job_json;
using support::video_job;

namespace {

// Parses JSON literals written in the tests; these are expected to be well formed.
json::Value parse(const std::string& text) { return json::parse_text(text).value(); }

class VideoTaskCommands : public ::testing::Test {
 protected:
  // Starts a background synchronisation of the job (as resume does) that
  // waits a very long interval after its first read.
  models::GenerationJob followed_job() {
    models::SettingsFile slow = world.settings();
    // An interval of 100000 seconds keeps the loop asleep after its first read for the rest of the
    // test, so only a stop or a pause can end it.
    slow.pollingIntervalSeconds = 100000;
    world.write_settings(slow);
    // The scripted answer says running, which makes resume start a loop instead of finishing the
    // job as a completed answer would.
    world.service().script_video_task("t1", {support::answer(200, support::fake_video_task_state("running", 10))});
    auto job = video_job();
    job.syncStatus = VideoSyncStatus::Paused;
    world.store(job);
    const auto resumed = world.invoke_job("resume_video_task_sync", args_with("job", job_json(job)));
    EXPECT_EQ(resumed.syncStatus, VideoSyncStatus::AutoSyncing);
    // One waiter on settings_changed is taken as the loop having reached its wait. Only then is
    // the job handed back, so callers never race the loop's start.
    EXPECT_TRUE(world.eventually([&] { return world.registry().settings_changed().waiter_count() == 1; }));
    return resumed;
  }

  // Records a failure when the answer was not rejected but still returns the body, so the caller's
  // comparison runs and reports as well.
  std::string rejection(const platform::Answer& answer) {
    EXPECT_EQ(answer.kind, platform::Answer::Kind::Rejected);
    return answer.body;
  }

  // gtest makes a new fixture for each test, so stored jobs, scripts and loops do not carry over
  // between tests.
  support::VideoSyncWorld world;
};

TEST_F(VideoTaskCommands, StopAnswersWhetherALoopWasRunning) {
  // A job id with no loop gets stopped false, not a rejection.
  EXPECT_EQ(world.invoke("stop_video_task_polling", parse(R"({"jobId":"nobody"})")).body, R"({"stopped":false})");
  const auto job = followed_job();
  const json::Value args = args_with("jobId", job.id);
  EXPECT_EQ(world.invoke("stop_video_task_polling", args).body, R"({"stopped":true})");
  // Stop only signals the loop, and the loop writes the paused job as it ends. The test therefore
  // waits until the registry no longer lists the job before reading the store.
  ASSERT_TRUE(world.eventually([&] { return !world.registry().is_polling(job.id).value(); }));
  EXPECT_EQ(world.stored(job.id)->syncStatus, VideoSyncStatus::Paused);
  EXPECT_EQ(world.stored(job.id)->syncMessage, "已手动暂停自动同步");
  // Once the loop has ended, the same stop answers false again.
  EXPECT_EQ(world.invoke("stop_video_task_polling", args).body, R"({"stopped":false})");
  // With jobId absent, argument parsing rejects the call and names both the command and the key.
  EXPECT_EQ(
      rejection(world.invoke("stop_video_task_polling", parse("{}"))),
      R"("invalid args `jobId` for command `stop_video_task_polling`: command stop_video_task_polling missing required key jobId")");
}

TEST_F(VideoTaskCommands, StopTwiceBeforeTheLoopEndsAnswersTrueBothTimes) {
  // A gate holds the loop's first status read, so the loop is still inside
  // that cycle (and registered) while it is stopped twice; it pauses once the
  // read comes back.
  support::FakeResponse held = support::answer(200, support::fake_video_task_state("running", 20));
  held.gate = "read";
  world.service().script_video_task("t1", {support::answer(200, support::fake_video_task_state("running", 10)), held});
  auto job = video_job();
  world.store(job);
  world.invoke_job("resume_video_task_sync", args_with("job", job_json(job)));
  // The two requests are the resume's read, answered at 10, and the loop's gated read. Waiting for
  // both ensures the loop is registered and blocked before it is stopped.
  ASSERT_TRUE(world.service().wait_for_requests(2, std::chrono::seconds(10)));
  const json::Value args = args_with("jobId", job.id);
  EXPECT_EQ(world.invoke("stop_video_task_polling", args).body, R"({"stopped":true})");
  // Stop answers from the registry, where the loop is still listed, so the second stop is also
  // true.
  EXPECT_EQ(world.invoke("stop_video_task_polling", args).body, R"({"stopped":true})");
  world.service().release_gate("read");
  ASSERT_TRUE(world.eventually([&] { return !world.registry().is_polling(job.id).value(); }));
  EXPECT_EQ(world.stored(job.id)->syncStatus, VideoSyncStatus::Paused);
  // Progress 20 comes from the held read, so the loop stores the answer it was waiting on before
  // it pauses.
  EXPECT_EQ(world.stored(job.id)->progress, 20.0);
}

TEST_F(VideoTaskCommands, PauseStoresAndAnnouncesAnyJobPaused) {
  // A queued job with no loop behind it. Pause still stores it paused and announces it.
  auto job = video_job("t1", GenerationStatus::Queued);
  job.syncStatus = VideoSyncStatus::AutoSyncing;
  job.syncStartedAt = "2025-01-01T00:00:00+00:00";
  job.progress = 12;
  const auto paused = world.invoke_job("pause_video_task_sync", args_with("job", job_json(job)));
  EXPECT_EQ(paused.status, GenerationStatus::Queued);
  EXPECT_EQ(paused.syncStatus, VideoSyncStatus::Paused);
  // Pause clears syncStartedAt but keeps the job's status and progress as given.
  EXPECT_FALSE(paused.syncStartedAt);
  EXPECT_EQ(paused.syncMessage, "已手动暂停自动同步");
  EXPECT_EQ(paused.progress, 12.0);
  EXPECT_EQ(world.stored(job.id), paused);
  // Exactly one event, equal to the answer, shows that pause announces the same job it returns.
  EXPECT_EQ(world.events().of(job.id), std::vector<models::GenerationJob>{paused});
}

TEST_F(VideoTaskCommands, PauseOfAFollowedJobEndsItsLoopWhichStoresItsOwnPause) {
  const auto job = followed_job();
  // The command answers a paused job at once. The loop then ends on its own, storing and
  // announcing its pause, which the last event shows.
  const auto paused = world.invoke_job("pause_video_task_sync", args_with("job", job_json(job)));
  EXPECT_EQ(paused.syncStatus, VideoSyncStatus::Paused);
  ASSERT_TRUE(world.eventually([&] { return !world.registry().is_polling(job.id).value(); }));
  const auto events = world.events().of(job.id);
  EXPECT_EQ(events.back().syncStatus, VideoSyncStatus::Paused);
  EXPECT_EQ(events.back().syncMessage, "已手动暂停自动同步");
  // The resume's own read and the loop's first one; the pause ended the wait.
  EXPECT_EQ(world.service().requests().size(), 2u);
}

TEST_F(VideoTaskCommands, ResumeRefusals) {
  // video_job(std::nullopt) builds a job with no task id. A blank id is a separate refusal with
  // its own message.
  auto unnamed = video_job(std::nullopt);
  EXPECT_EQ(rejection(world.invoke("resume_video_task_sync", args_with("job", job_json(unnamed)))),
            support::rejection_json("invalid_request", "视频任务缺少 Tavik Task ID"));
  auto blank = video_job(" ");
  EXPECT_EQ(rejection(world.invoke("resume_video_task_sync", args_with("job", job_json(blank)))),
            support::rejection_json("invalid_request", "视频任务 ID 不能为空"));
  // A refused resume stores nothing.
  EXPECT_FALSE(world.stored(blank.id));

  const auto followed = followed_job();
  // A job whose loop is registered cannot be resumed a second time.
  EXPECT_EQ(rejection(world.invoke("resume_video_task_sync", args_with("job", job_json(followed)))),
            support::rejection_json("invalid_request", "该视频任务已经在自动同步中"));
  // Right after a pause the loop may still be registered; once it has ended
  // the same resume is accepted.
  world.invoke_job("pause_video_task_sync", args_with("job", job_json(followed)));
  ASSERT_TRUE(world.eventually([&] { return !world.registry().is_polling(followed.id).value(); }));
  const auto again = world.invoke_job("resume_video_task_sync", args_with("job", job_json(followed)));
  EXPECT_EQ(again.syncStatus, VideoSyncStatus::AutoSyncing);
}

TEST_F(VideoTaskCommands, ResumeOfAnEndedTaskAnswersItWithoutALoop) {
  const std::string video = world.service().url("/files/default.mp4");
  world.service().script_video_task("t1",
                                    {support::answer(200, support::fake_video_task_state("completed", 100, video))});
  auto job = video_job();
  job.syncStatus = VideoSyncStatus::Paused;
  job.syncMessage = "已手动暂停自动同步";
  const auto resumed = world.invoke_job("resume_video_task_sync", args_with("job", job_json(job)));
  EXPECT_EQ(resumed.status, GenerationStatus::Succeeded);
  EXPECT_FALSE(resumed.syncStatus);
  EXPECT_FALSE(resumed.syncMessage);
  ASSERT_EQ(resumed.outputs.size(), 1u);
  EXPECT_TRUE(resumed.outputs[0].localPath);
  EXPECT_EQ(world.events().of(job.id), std::vector<models::GenerationJob>{resumed});
  EXPECT_FALSE(world.registry().is_polling(job.id).value());
}

TEST_F(VideoTaskCommands, ResumeOfARunningTaskStartsItsSynchronisation) {
  const auto job = followed_job();
  // The timestamps are compared as strings. The sync start is not earlier than the last read, and
  // it also becomes the job's updatedAt.
  ASSERT_TRUE(job.syncStartedAt && job.lastSyncedAt);
  EXPECT_GE(*job.syncStartedAt, *job.lastSyncedAt);
  EXPECT_EQ(job.updatedAt, *job.syncStartedAt);
  EXPECT_FALSE(job.syncMessage);
  EXPECT_TRUE(world.registry().is_polling(job.id).value());
}

TEST_F(VideoTaskCommands, FinishedStoredJobIsNeverRevivedByAnOlderCopy) {
  auto stored = video_job("t1", GenerationStatus::Succeeded);
  world.store(stored);
  auto stale = stored;
  stale.status = GenerationStatus::Running;
  stale.syncStatus = VideoSyncStatus::AutoSyncing;
  // Each command answers the stored finished job, not the stale running copy it was given.
  for (const char* command : {"pause_video_task_sync", "resume_video_task_sync"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(world.invoke_job(command, args_with("job", job_json(stale))), stored);
  }
  json::Value input = json::Value::object();
  input["job"] = job_json(stale);
  // poll_video_task takes the job inside input and answers the stored job in the same way.
  EXPECT_EQ(world.invoke_job("poll_video_task", args_with("input", input)), stored);
  EXPECT_EQ(world.stored(stored.id), stored);
  // No request and no event: a finished stored job is answered before any remote read or
  // announcement.
  EXPECT_TRUE(world.service().requests().empty());
  EXPECT_TRUE(world.events().all().empty());
}

TEST_F(VideoTaskCommands, StatusOfAnUnknownTaskStoresOnePausedJobAndReusesIt) {
  world.service().script_video_task("remote-1", {support::answer(200, support::fake_video_task_state("running", 5)),
                                                 support::answer(200, support::fake_video_task_state("running", 6))});
  // The surrounding spaces are trimmed, so "remote-1" is the id that is read and stored.
  const json::Value args = parse(R"({"input":{"taskId":" remote-1 "}})");
  // With no stored job for the task, a text-to-video job is created and stored paused, with a
  // message saying sync was never started.
  const auto first = world.invoke_job("get_video_task_status", args);
  EXPECT_EQ(first.mode, models::GenerationMode::TextToVideo);
  EXPECT_EQ(first.tavikTaskId, "remote-1");
  EXPECT_EQ(first.syncStatus, VideoSyncStatus::Paused);
  EXPECT_EQ(first.syncMessage, "该任务尚未开启自动同步");
  EXPECT_EQ(first.progress, 5.0);
  EXPECT_EQ(world.stored(first.id), first);

  // The second call finds the stored job by its task id, so the id repeats while progress moves to
  // the next scripted answer, 6. Status queries announce nothing.
  const auto second = world.invoke_job("get_video_task_status", args);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.progress, 6.0);
  EXPECT_EQ(second.syncStatus, VideoSyncStatus::Paused);
  EXPECT_TRUE(world.events().all().empty());

  EXPECT_EQ(rejection(world.invoke("get_video_task_status", parse(R"({"input":{"taskId":"  "}})"))),
            support::rejection_json("invalid_request", "视频任务 ID 不能为空"));
}

TEST_F(VideoTaskCommands, StatusWithAJobUsesItAndStoresTheGivenTaskId) {
  auto job = video_job("other");
  json::Value input = json::Value::object();
  // A taskId given next to a job replaces the job's own id ("other"). It is the only task
  // requested and the one stored.
  input["taskId"] = "t9";
  input["job"] = job_json(job);
  const auto refreshed = world.invoke_job("get_video_task_status", args_with("input", input));
  EXPECT_EQ(refreshed.id, job.id);
  EXPECT_EQ(refreshed.tavikTaskId, "t9");
  EXPECT_EQ(refreshed.status, GenerationStatus::Succeeded);  // the default route's task has completed
  EXPECT_TRUE(world.events().all().empty());
  ASSERT_EQ(world.service().requests_to("GET", "/v1/videos/t9").size(), 1u);
}

TEST_F(VideoTaskCommands, PollAnswersTheLoopsFinalJob) {
  // The loop's own read gets a 500. The loop ends in SyncError with the service's message and
  // keeps progress 10 from the earlier read, and poll answers that final job.
  world.service().script_video_task("t1", {support::answer(200, support::fake_video_task_state("running", 10)),
                                           support::answer(500, R"({"message":"gone"})")});
  json::Value input = json::Value::object();
  input["job"] = job_json(video_job());
  const auto ended = world.invoke_job("poll_video_task", args_with("input", input));
  EXPECT_EQ(ended.syncStatus, VideoSyncStatus::SyncError);
  EXPECT_EQ(ended.syncMessage, "同步异常：gone");
  EXPECT_EQ(ended.progress, 10.0);

  input["job"] = job_json(video_job(std::nullopt));
  EXPECT_EQ(rejection(world.invoke("poll_video_task", args_with("input", input))),
            support::rejection_json("invalid_request", "视频任务缺少 Tavik Task ID"));
}

TEST_F(VideoTaskCommands, PollWithUnreadableSettingsRejectsBeforeLookingAtTheJob) {
  // Settings are read before the job is looked at. The job here also lacks a task id, yet the
  // rejection code is invalid_settings.
  support::write_file(world.app_dir() / "settings.json", "{ not json");
  json::Value input = json::Value::object();
  input["job"] = job_json(video_job(std::nullopt));
  const auto answer = world.invoke("poll_video_task", args_with("input", input));
  ASSERT_EQ(answer.kind, platform::Answer::Kind::Rejected);
  EXPECT_EQ(parse(answer.body).at("code"), "invalid_settings");
}

}  // namespace
