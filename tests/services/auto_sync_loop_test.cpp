/*
 * Tests the loop that follows a remote video task until it ends or is paused. It first covers the
 * pure timing helpers: interval and limit clamping, the time-limit message, whether the limit is
 * reached, and the delay before the next read. It then runs the loop to completion against a
 * VideoSyncWorld whose scripted service answers each status read in order. Each run checks what
 * was stored, which events were announced, which requests were made, and that the registry no
 * longer holds the job afterwards. The last tests inject store failures through a shared
 * SyncSaveFaults object and start the loop in the background to see its error reported on standard
 * error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/time_text.hpp"
#include "services/auto_sync_loop.hpp"
#include "services/job_construction.hpp"
#include "services/run_seams.hpp"
#include "services/settings_file_store.hpp"
#include "storage/sqlite_error.hpp"
#include "storage/store_errors.hpp"
#include "support/stderr_capture.hpp"
#include "support/video_sync_world.hpp"

using namespace tavik;
namespace support = tavik::testing;
using models::GenerationStatus;
using models::VideoSyncStatus;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;
using support::video_job;

namespace {

// value() is taken unchecked, so only well-formed timestamps are passed here.
system_clock::time_point at(const std::string& text) {
  return std::chrono::time_point_cast<system_clock::duration>(platform::parse_utc_time(text).value());
}

models::SettingsFile with(std::uint64_t interval, std::uint64_t limit_minutes) {
  models::SettingsFile s = models::default_settings();
  s.pollingIntervalSeconds = interval;
  s.autoSyncLimitMinutes = limit_minutes;
  return s;
}

TEST(AutoSyncTiming, IntervalAndLimitClamps) {
  struct Case {
    std::uint64_t interval;
    std::uint64_t limit;
    std::uint64_t expected_interval;
    std::optional<seconds> expected_limit;
  };
  // Worked clamps: an interval below 2 becomes 2, and a limit of 0 means no limit at all. Limits
  // from 1 to 4 minutes are raised to 5 minutes (300 s), and 60 minutes gives 3600 s. Anything
  // above 1440 minutes, including UINT64_MAX, is capped at 86400 s without overflowing.
  const std::vector<Case> cases = {
      {0, 0, 2, std::nullopt},        {1, 1, 2, seconds(300)},
      {2, 4, 2, seconds(300)},        {3, 5, 3, seconds(300)},
      {30, 60, 30, seconds(3600)},    {30, 1440, 30, seconds(86400)},
      {30, 2000, 30, seconds(86400)}, {30, UINT64_MAX, 30, seconds(86400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + "/" + std::to_string(c.limit));
    EXPECT_EQ(services::polling_interval_seconds(with(c.interval, c.limit)), c.expected_interval);
    EXPECT_EQ(services::auto_sync_time_limit(with(c.interval, c.limit)), c.expected_limit);
  }
}

TEST(AutoSyncTiming, TimeLimitMessageNamesTheStoredMinutesAndTheStatus) {
  // The message quotes the stored minutes and not the clamped limit: 2 stays 2 though the limit
  // applied is 5 minutes, and 2000 stays 2000 though the limit is capped at a day.
  EXPECT_EQ(services::time_limit_message(with(2, 2), GenerationStatus::Queued),
            "已达到自动同步时限（2 分钟），远程任务仍为排队中。");
  EXPECT_EQ(services::time_limit_message(with(2, 2000), GenerationStatus::Running),
            "已达到自动同步时限（2000 分钟），远程任务仍为生成中。");
}

TEST(AutoSyncTiming, TimeLimitReachedTable) {
  const auto now = at("2025-01-01T10:00:00+00:00");
  struct Case {
    std::uint64_t limit_minutes;
    std::optional<std::string> started;
    bool reached;
  };
  // A limit of 0 is never reached, and a missing or unreadable start never reaches it. Otherwise
  // the limit is reached once the whole seconds elapsed reach it: exactly 300 s counts, but 299.5
  // s is truncated to 299 and does not. A start after now does not count. At +02:00, 11:55 is
  // 09:55 UTC, exactly five minutes before now.
  const std::vector<Case> cases = {
      {0, "2020-01-01T00:00:00+00:00", false},
      {5, std::nullopt, false},
      {5, "yesterday", false},
      {5, "2025-01-01T09:55:00+00:00", true},     // exactly the limit
      {5, "2025-01-01T09:55:00.5+00:00", false},  // 299.5 s: the fraction is dropped
      {5, "2025-01-01T09:55:01+00:00", false},
      {5, "2025-01-01T10:30:00+00:00", false},  // a start in the future
      {1, "2025-01-01T09:55:00Z", true},        // 1 means 5; the page may send "Z"
      {5, "2025-01-01T11:55:00+02:00", true},   // any offset
      {60, "2025-01-01T09:00:00+00:00", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started.value_or("<none>") + " limit " + std::to_string(c.limit_minutes));
    models::GenerationJob job;
    job.syncStartedAt = c.started;
    EXPECT_EQ(services::time_limit_reached(with(2, c.limit_minutes), job, now), c.reached);
  }
}

TEST(AutoSyncTiming, NextPollDelayTable) {
  const auto now = at("2025-01-01T10:00:00+00:00");
  // Default timing, under which the delays below come out in whole seconds; the last call passes 5
  // ms instead and gets 15 ms for interval 3, so the timing value sets how long one interval
  // second lasts.
  const services::AutoSyncTiming whole_seconds{};
  struct Case {
    std::uint64_t interval;
    std::uint64_t limit_minutes;
    std::optional<std::string> last;
    std::optional<std::string> started;
    milliseconds delay;
  };
  // The delay is the interval less the time since the last read. With a 30 s interval, a read 10 s
  // ago leaves 20 s, 9.75 s ago leaves 20.25 s, and a minute ago is overdue and gives 0. A future
  // or unreadable last read leaves the full interval. A limit caps the delay at the time left: a
  // start 4 min 50 s ago leaves 10 s, which is less than the 20 s the interval gives.
  const std::vector<Case> cases = {
      {30, 0, std::nullopt, std::nullopt, seconds(30)},
      {0, 0, std::nullopt, std::nullopt, seconds(2)},
      {30, 0, "2025-01-01T09:59:50+00:00", std::nullopt, seconds(20)},
      {30, 0, "2025-01-01T09:59:50.250Z", std::nullopt, milliseconds(20250)},
      {30, 0, "2025-01-01T09:59:00+00:00", std::nullopt, milliseconds(0)},  // overdue: at once
      {30, 0, "2025-01-01T10:00:10+00:00", std::nullopt, seconds(30)},      // in the future
      {30, 0, "not a time", std::nullopt, seconds(30)},
      // Never past the limit: 10 s of the 5 minutes are left.
      {30, 5, "2025-01-01T09:59:50+00:00", "2025-01-01T09:55:10+00:00", seconds(10)},
      {30, 5, std::nullopt, "2025-01-01T09:50:00+00:00", milliseconds(0)},
      // An unreadable or future start leaves the whole limit.
      {600, 5, std::nullopt, "garbage", seconds(300)},
      {600, 5, std::nullopt, "2025-01-01T11:00:00+00:00", seconds(300)},
      {UINT64_MAX, 0, std::nullopt, std::nullopt, milliseconds::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last.value_or("<none>") + " / " + c.started.value_or("<none>"));
    models::GenerationJob job;
    job.lastSyncedAt = c.last;
    job.syncStartedAt = c.started;
    EXPECT_EQ(services::next_poll_delay(with(c.interval, c.limit_minutes), job, now, whole_seconds), c.delay);
  }
  models::GenerationJob fresh;
  EXPECT_EQ(services::next_poll_delay(with(3, 0), fresh, now, services::AutoSyncTiming{milliseconds(5)}),
            milliseconds(15));
}

// run drives auto_sync_loop to completion on the world's runtime, starting from the given settings
// or, when none are given, the world's current ones.
class AutoSyncLoop : public ::testing::Test {
 protected:
  Result<models::GenerationJob, models::AppError> run(models::GenerationJob job,
                                                      std::optional<models::SettingsFile> start = std::nullopt) {
    return world.runtime().block_on(services::auto_sync_loop(
        world.registry(), world.app(), start.value_or(world.settings()), world.jobs(), std::move(job)));
  }

  support::VideoSyncWorld world;
};

// The error the store mapping yields for a locked database; the save tests expect this one, unlike
// any other, to be waited out.
const models::AppError kLocked = storage::map_database_error(storage::SqliteError{5, "database is locked"});

TEST_F(AutoSyncLoop, FollowsTheTaskToItsEndSavingAndAnnouncingEveryRead) {
  const std::string video = world.service().url("/files/default.mp4");
  world.service().script_video_task("t1",
                                    {support::answer(200, support::fake_video_task_state("running", 10)),
                                     support::answer(200, support::fake_video_task_state("running", 55.5)),
                                     support::answer(200, support::fake_video_task_state("completed", 100, video))});
  const auto job = video_job();
  auto ended = run(job);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, GenerationStatus::Succeeded);
  EXPECT_FALSE(ended->syncStatus);
  ASSERT_EQ(ended->outputs.size(), 1u);
  EXPECT_EQ(support::read_file(ended->outputs[0].localPath.value()), support::fake_mp4_bytes());
  EXPECT_EQ(world.stored(job.id), ended.value());

  // One announcement on entry, marking the job auto-syncing with a start time and no progress,
  // then one for each running read with its progress and the same start time. The last
  // announcement is the finished job itself, so there are three reads and four events.
  const auto events = world.events().of(job.id);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].syncStatus, VideoSyncStatus::AutoSyncing);
  EXPECT_TRUE(events[0].syncStartedAt);
  EXPECT_FALSE(events[0].progress);
  EXPECT_EQ(events[1].progress, 10.0);
  EXPECT_EQ(events[2].progress, 55.5);
  EXPECT_EQ(events[2].syncStartedAt, events[0].syncStartedAt);
  EXPECT_EQ(events[3], ended.value());
  EXPECT_FALSE(world.registry().is_polling(job.id).value());
  EXPECT_EQ(world.service().requests_to("GET", "/v1/videos/t1").size(), 3u);
}

TEST_F(AutoSyncLoop, EndingsBeforeRegistrationTouchNothing) {
  auto without_id = run(video_job(std::nullopt));
  ASSERT_FALSE(without_id);
  EXPECT_EQ(without_id.error().code, "invalid_request");
  EXPECT_EQ(without_id.error().message, "视频任务缺少 Tavik Task ID");

  const auto done = video_job("t1", GenerationStatus::Cancelled);
  auto unchanged = run(done);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged.value(), done);

  // Registering the job first makes the loop's own registration fail. The holder must stay
  // uncancelled and the entry must stay registered.
  const auto busy = video_job();
  auto held = world.registry().register_polling(busy.id);
  ASSERT_TRUE(held);
  auto refused = run(busy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "该视频任务已经在轮询中");
  EXPECT_FALSE(held->is_cancelled());
  EXPECT_TRUE(world.registry().is_polling(busy.id).value());

  // None of the three endings stored, announced or requested anything.
  EXPECT_TRUE(world.events().all().empty());
  EXPECT_FALSE(world.stored(done.id));
  EXPECT_FALSE(world.stored(busy.id));
  EXPECT_TRUE(world.service().requests().empty());
}

TEST_F(AutoSyncLoop, ExpiredJobIsPausedWithoutARequestAndKeepsItsStatus) {
  models::SettingsFile settings = world.settings();
  settings.autoSyncLimitMinutes = 2;
  world.write_settings(settings);
  auto job = video_job("t1", GenerationStatus::Queued);
  // A start long past with a 2-minute limit (applied as 5 minutes) makes the loop pause at once,
  // before any read.
  job.syncStartedAt = "2020-01-01T00:00:00+00:00";
  auto ended = run(job, settings);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, GenerationStatus::Queued);
  EXPECT_EQ(ended->syncStatus, VideoSyncStatus::Paused);
  EXPECT_EQ(ended->syncMessage, "已达到自动同步时限（2 分钟），远程任务仍为排队中。");
  // The start time is cleared on the pause, so a later run begins a fresh limit.
  EXPECT_FALSE(ended->syncStartedAt);
  EXPECT_TRUE(world.service().requests().empty());
  EXPECT_EQ(world.events().of(job.id).back(), ended.value());
}

TEST_F(AutoSyncLoop, FailedReadEndsAsSyncErrorKeepingStatusAndError) {
  world.service().script_video_task("t1", {support::answer(500, R"({"message":"upstream down"})")});
  auto job = video_job();
  // An earlier error is set so the test can show that a failed read leaves job.error as it was.
  job.error = models::GenerationError{"download_failed", "kept", std::nullopt};
  auto ended = run(job);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, GenerationStatus::Running);
  EXPECT_EQ(ended->syncStatus, VideoSyncStatus::SyncError);
  EXPECT_EQ(ended->syncMessage, "同步异常：upstream down");
  EXPECT_EQ(ended->error, job.error);
  EXPECT_EQ(world.stored(job.id), ended.value());
  EXPECT_FALSE(world.registry().is_polling(job.id).value());
}

TEST_F(AutoSyncLoop, UnexpectedFailureEndsAsSyncErrorAndUnregisters) {
  const auto job = video_job();
  std::optional<Result<models::GenerationJob, models::AppError>> ended;
  // The entry announcement throws: the loop has saved the job as
  // auto-syncing and must not leave it so.
  world.events().throw_on_next("boom");
  ended.emplace(run(job));
  ASSERT_TRUE(ended->ok()) << ended->error().message;
  EXPECT_EQ(ended->value().syncStatus, VideoSyncStatus::SyncError);
  EXPECT_EQ(ended->value().syncMessage, "同步异常：boom");
  EXPECT_EQ(world.stored(job.id), ended->value());
  // Only the ending is announced, because the entry announcement is the one that threw.
  EXPECT_EQ(world.events().of(job.id), std::vector<models::GenerationJob>{ended->value()});
  EXPECT_FALSE(world.registry().is_polling(job.id).value());
  EXPECT_TRUE(world.service().requests().empty());
}

TEST_F(AutoSyncLoop, BlankKeyEndsWithTheErrorAndLeavesTheJobAutoSyncing) {
  models::SettingsFile settings = world.settings();
  // A whitespace-only key counts as missing. The loop returns the error instead of ending as a
  // sync error, so the entry save's auto-syncing state is what stays stored.
  settings.apiKey = " ";
  world.write_settings(settings);
  const auto job = video_job();
  auto ended = run(job, settings);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, "missing_api_key");
  EXPECT_EQ(world.stored(job.id)->syncStatus, VideoSyncStatus::AutoSyncing);
  EXPECT_FALSE(world.registry().is_polling(job.id).value());
}

TEST_F(AutoSyncLoop, BlankTaskIdIsRegisteredThenEndsAsSyncError) {
  // Unlike a missing id, a blank one gets past registration and fails afterwards, which leaves two
  // events: the entry and the sync error.
  auto ended = run(video_job("  "));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->syncStatus, VideoSyncStatus::SyncError);
  EXPECT_EQ(ended->syncMessage, "同步异常：视频任务 ID 不能为空");
  EXPECT_EQ(world.events().all().size(), 2u);
}

TEST_F(AutoSyncLoop, StopDuringTheWaitPausesWithoutAnotherRead) {
  // A long interval: only the stop can end this wait.
  models::SettingsFile settings = world.settings();
  settings.pollingIntervalSeconds = 100000;
  world.write_settings(settings);
  world.service().script_video_task("t1", {support::answer(200, support::fake_video_task_state("running", 10))});
  const auto job = video_job();
  std::optional<Result<models::GenerationJob, models::AppError>> ended;
  std::thread loop([&] { ended.emplace(run(job, settings)); });
  // Two events mean the entry and the first read have been announced, so the loop is now in its
  // long wait.
  ASSERT_TRUE(world.eventually([&] { return world.events().of(job.id).size() == 2; }));
  EXPECT_TRUE(world.registry().stop_polling(job.id).value());
  EXPECT_TRUE(world.registry().stop_polling(job.id).value());  // the entry stays until the loop ends
  loop.join();
  ASSERT_TRUE(ended && ended->ok());
  EXPECT_EQ(ended->value().syncStatus, VideoSyncStatus::Paused);
  EXPECT_EQ(ended->value().syncMessage, "已手动暂停自动同步");
  EXPECT_EQ(ended->value().progress, 10.0);
  EXPECT_EQ(world.service().requests().size(), 1u);
  EXPECT_FALSE(world.registry().stop_polling(job.id).value());
}

TEST_F(AutoSyncLoop, SettingsSaveWakesTheWaitWhichReadsTheNewInterval) {
  models::SettingsFile slow = world.settings();
  slow.pollingIntervalSeconds = 100000;
  world.write_settings(slow);
  world.service().script_video_task("t1", {support::answer(200, support::fake_video_task_state("running", 10)),
                                           support::answer(200, support::fake_video_task_state("failed"))});
  const auto job = video_job();
  std::optional<Result<models::GenerationJob, models::AppError>> ended;
  std::thread loop([&] { ended.emplace(run(job, slow)); });
  // The loop is parked on settings_changed once it is counted as a waiter.
  ASSERT_TRUE(world.eventually([&] { return world.registry().settings_changed().waiter_count() == 1; }));
  // A notification without a change of interval re-arms the same wait.
  world.registry().settings_changed().notify_waiters();
  // The waiter count returning to 1 with still one request shows that the loop woke, found the
  // same interval and waited again without reading.
  ASSERT_TRUE(world.eventually([&] { return world.registry().settings_changed().waiter_count() == 1; }));
  EXPECT_EQ(world.service().requests().size(), 1u);
  models::SettingsFile fast = slow;
  fast.pollingIntervalSeconds = 2;
  // The new 2 s interval is in the file before the loop is woken, so it reads the failed state
  // after a short wait and the join returns.
  world.write_settings(fast);
  world.registry().settings_changed().notify_waiters();
  loop.join();
  ASSERT_TRUE(ended && ended->ok());
  EXPECT_EQ(ended->value().status, GenerationStatus::Failed);
  EXPECT_EQ(world.service().requests().size(), 2u);
}

TEST_F(AutoSyncLoop, UnreadableSettingsFallBackOnTheStartSettings) {
  world.service().script_video_task("t1", {support::answer(200, support::fake_video_task_state("running", 1)),
                                           support::answer(200, support::fake_video_task_state("cancelled"))});
  // With the settings file unreadable, the loop must keep following the task with the settings it
  // was started with.
  support::write_file(world.app_dir() / "settings.json", "{ not json");
  auto ended = run(video_job());
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->status, GenerationStatus::Cancelled);
}

// Every save of the loop waits out a lock that another program holds,
// however many attempts it refuses, and the loop goes on as if nothing had
// happened. Any other store failure ends the loop with that error at once,
// without another attempt or read: the job stays as last stored
// (auto-syncing, for start-up recovery to take up), and the page is told
// that it is no longer followed, as after a failed read.
TEST(AutoSyncLoopSaves, ALockIsWaitedOutAnyOtherFailureEndsTheLoopAndSaysSo) {
  // Both are mapped like kLocked, but as failures other than a lock they must not be retried.
  const models::AppError full = storage::map_database_error(storage::SqliteError{13, "database or disk is full"});
  const models::AppError read_only =
      storage::map_database_error(storage::SqliteError{8, "attempt to write a readonly database"});
  enum class Failing { Entry, AfterARead, SyncError, Pause };
  struct Case {
    const char* name;
    Failing failing;
    std::size_t reads;
  };
  // reads is the number of requests expected when a failure that is not a lock ends the loop: none
  // before the entry save, one before the save after a read and before the sync-error save, and
  // none for a pause, since an expired job is paused without reading.
  const Case cases[] = {
      {"the entry save", Failing::Entry, 0},
      {"the save after a read", Failing::AfterARead, 1},
      {"the save of the sync error", Failing::SyncError, 1},
      {"the save of a pause", Failing::Pause, 0},
  };
  for (const Case& c : cases) {
    for (const models::AppError& error : {kLocked, full, read_only}) {
      const bool locked = error == kLocked;
      SCOPED_TRACE(std::string(c.name) + ": " + error.message);
      support::VideoSyncWorld world;
      models::SettingsFile settings = world.settings();
      if (c.failing == Failing::SyncError) {
        world.service().script_video_task("t1", {support::answer(500, R"({"message":"upstream down"})")});
      } else {
        // A loop that got past its failing save reads on to the end.
        world.service().script_video_task("t1", {support::answer(200, support::fake_video_task_state("running", 10)),
                                                 support::answer(200, support::fake_video_task_state("failed"))});
      }
      // As creation leaves it: stored and marked synchronising.
      auto job = video_job();
      job.syncStatus = VideoSyncStatus::AutoSyncing;
      if (c.failing == Failing::Pause) {
        settings.autoSyncLimitMinutes = 5;
        world.write_settings(settings);
        job.syncStartedAt = "2020-01-01T00:00:00+00:00";
      }
      world.store(job);
      // let_through saves pass before the failures begin: 0 makes the entry save fail, and 1 lets
      // the entry land so that the next save fails. remaining is the number of failures to inject,
      // and the expectations read it after the run to count how many were used.
      auto faults = std::make_shared<services::SyncSaveFaults>();
      faults->let_through = c.failing == Failing::Entry ? 0 : 1;
      faults->remaining = 2;
      faults->error = error;
      ASSERT_TRUE(world.app().state().manage(faults));

      auto ended = world.runtime().block_on(
          services::auto_sync_loop(world.registry(), world.app(), settings, world.jobs(), job));
      const auto stored = world.stored(job.id);
      ASSERT_TRUE(stored);
      const auto announced = world.events().of(job.id);
      ASSERT_FALSE(announced.empty());
      EXPECT_FALSE(world.registry().is_polling(job.id).value());

      // A lock is waited out: both injected failures are used up and counted by the locked-saves
      // tally, and the run then ends as it would without faults.
      if (locked) {
        ASSERT_TRUE(ended) << ended.error().message;
        EXPECT_EQ(faults->remaining, 0);
        EXPECT_EQ(world.locked_saves().refused.load(), 2);
        switch (c.failing) {
          case Failing::Entry:
          case Failing::AfterARead:
            EXPECT_EQ(ended->status, GenerationStatus::Failed);
            EXPECT_EQ(world.service().requests().size(), 2u);
            break;
          case Failing::SyncError:
            EXPECT_EQ(ended->syncStatus, VideoSyncStatus::SyncError);
            EXPECT_EQ(ended->syncMessage, "同步异常：upstream down");
            EXPECT_EQ(world.service().requests().size(), 1u);
            break;
          case Failing::Pause:
            EXPECT_EQ(ended->syncStatus, VideoSyncStatus::Paused);
            EXPECT_EQ(ended->syncMessage, "已达到自动同步时限（5 分钟），远程任务仍为生成中。");
            EXPECT_TRUE(world.service().requests().empty());
            break;
        }
        EXPECT_EQ(stored.value(), ended.value());
        EXPECT_EQ(announced.back(), ended.value());
        continue;
      }

      // Any other error is returned as the loop's error. One injected failure left over shows that
      // the refused save was not tried again, and the store still holds the job as it was before
      // that save.
      ASSERT_FALSE(ended) << ended->syncMessage.value_or("");
      EXPECT_EQ(ended.error(), error);
      EXPECT_EQ(faults->remaining, 1) << "a refused save was tried again";
      EXPECT_EQ(world.locked_saves().refused.load(), 0);
      EXPECT_EQ(world.service().requests().size(), c.reads);
      EXPECT_EQ(stored->syncStatus, VideoSyncStatus::AutoSyncing);
      EXPECT_EQ(stored->status, GenerationStatus::Running);
      EXPECT_EQ(stored->progress, job.progress);
      // The entry's announcement, when its save landed, then the ending.
      ASSERT_EQ(announced.size(), c.failing == Failing::Entry ? 1u : 2u);
      if (announced.size() == 2) {
        // When the entry save landed, its announcement is exactly what was stored.
        EXPECT_EQ(announced.front(), stored.value());
      }
      const models::GenerationJob& told = announced.back();
      EXPECT_EQ(told.syncStatus, VideoSyncStatus::SyncError);
      EXPECT_EQ(told.syncMessage, "同步异常：" + error.message);
      EXPECT_EQ(told.status, GenerationStatus::Running);
      EXPECT_EQ(told.progress, job.progress);
      EXPECT_EQ(told.error, job.error);
      EXPECT_GE(told.updatedAt, stored->updatedAt);
    }
  }
}

}  // namespace

namespace {

// A loop started in the background answers to nobody: when it ends on an
// error, the job stays as last stored and the standard error stream names it.
TEST(AutoSyncLoopInBackground, AnErrorEndingIsReportedWithTheJobId) {
  support::VideoSyncWorld world;
  auto job = video_job();
  job.syncStatus = VideoSyncStatus::AutoSyncing;
  world.store(job);
  auto faults = std::make_shared<services::SyncSaveFaults>();
  // A single injected failure with no request made means the entry save is the one refused.
  faults->remaining = 1;
  faults->error = storage::map_database_error(storage::SqliteError{10, "disk I/O error"});
  ASSERT_TRUE(world.app().state().manage(faults));

  const support::StderrCapture reported;
  services::spawn_auto_sync(world.app(), world.registry(), world.settings(), world.jobs(), job);
  ASSERT_TRUE(world.eventually([&] { return reported.text().find('\n') != std::string::npos; }));
  const std::string line = reported.text();
  EXPECT_NE(line.find(job.id), std::string::npos) << line;
  EXPECT_NE(line.find("disk I/O error"), std::string::npos) << line;
  // The failed entry save leaves the job as stored beforehand, still auto-syncing.
  EXPECT_EQ(world.stored(job.id)->syncStatus, VideoSyncStatus::AutoSyncing);
  EXPECT_EQ(world.service().requests().size(), 0u);
}

}  // namespace
