/*
 * Checks what the program does at start with jobs a previous run left in its database. The jobs
 * are written by seed without any app set-up. A VideoSyncWorld opened on the same folder then runs
 * the start-up recovery, and the tests watch its announced events and stored rows. Auto-syncing
 * video jobs with a task are polled to completion, and video jobs cut off before a task was named
 * are failed, as are unfinished image jobs. Jobs past their sync limit are paused without a
 * request, and unreadable settings start nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/job_construction.hpp"
#include "services/job_recovery_service.hpp"
#include "storage/database_file.hpp"
#include "support/video_sync_world.hpp"

using namespace tavik;
namespace support = tavik::testing;
using models::GenerationStatus;
using models::VideoSyncStatus;
using support::args_with;
using support::job_json;

namespace {

// Builds a video job from the support fixture with a given sync state and update time. Only an
// AutoSyncing job gets a sync start, copied from its creation time, which the expired-limit case
// below moves back to 2020.
models::GenerationJob video_job(std::optional<std::string> task_id, GenerationStatus status,
                                std::optional<VideoSyncStatus> sync, std::string updated_at) {
  models::GenerationJob job = support::video_job(std::move(task_id), status);
  job.syncStatus = sync;
  if (sync == VideoSyncStatus::AutoSyncing) job.syncStartedAt = job.createdAt;
  job.updatedAt = std::move(updated_at);
  return job;
}

// Jobs left in the database of a program that is not running: stored without
// a set-up, so no recovery of this seeding run can take them up first.
void seed(const std::filesystem::path& app_dir, const std::vector<models::GenerationJob>& jobs) {
  // The tests give the later VideoSyncWorld or JobService the same folder, and tavik.db under it
  // is where they read these jobs back.
  const auto database = app_dir / "tavik.db";
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(database)).ok());
  // A one-worker runtime here only drives each save to completion, and it is dropped when seed
  // returns, before any world is opened.
  platform::Runtime runtime{1};
  const services::JobService service{storage::DatabaseFile(database)};
  // ASSERT_TRUE inside a void helper ends only seed, not the calling test, so a failed save is
  // reported while the caller carries on.
  for (const auto& job : jobs) ASSERT_TRUE(runtime.block_on(service.save_job(runtime.blocking(), job)).ok());
}

TEST(JobRecovery, SyncCutOffByTheEndOfTheProgramResumesAtTheNextStartWithoutACommand) {
  std::filesystem::path app_dir;
  support::TempDir keep;
  models::GenerationJob followed;
  models::GenerationJob paused;
  {
    // The folder is owned by keep, which outlives this block, so the second world can open the
    // same database after the first is gone.
    support::VideoSyncWorld first(std::chrono::milliseconds(5), keep.path() / "app");
    app_dir = first.app_dir();
    models::SettingsFile slow = first.settings();
    // With a polling interval of 100000 seconds the loop for t1 stays in its wait after its first
    // answer, so the shutdown below lands in the middle of that wait.
    slow.pollingIntervalSeconds = 100000;
    first.write_settings(slow);
    // The first answer reports t1 still running, so the loop goes on waiting instead of ending the
    // job.
    first.service().script_video_task("t1", {support::answer(200, support::fake_video_task_state("running", 10))});
    followed = video_job("t1", GenerationStatus::Running, VideoSyncStatus::Paused, services::now_rfc3339());
    first.store(followed);
    // The command's answer replaces followed, and its id is what the second run is checked
    // against.
    followed = first.invoke_job("resume_video_task_sync", args_with("job", job_json(followed)));
    // t2 is stored paused and never resumed, so the next start must leave it as it is and send no
    // request for it.
    paused = video_job("t2", GenerationStatus::Running, VideoSyncStatus::Paused, services::now_rfc3339());
    first.store(paused);
    // Exactly one waiter on the settings-changed signal shows that the loop for t1 is asleep and
    // that t2 started no loop of its own.
    ASSERT_TRUE(first.eventually([&] { return first.registry().settings_changed().waiter_count() == 1; }));
    // The program ends in the middle of the wait.
    first.shut_down();
  }

  // The second world opens the same folder. Its start-up recovery finds t1 still marked as
  // auto-syncing and resumes it with no command.
  support::VideoSyncWorld second(std::chrono::milliseconds(5), app_dir);
  const std::string video = second.service().url("/files/default.mp4");
  // This time the service reports t1 completed with a video address, so the resumed loop should
  // finish the job and fetch the file.
  second.service().script_video_task("t1",
                                     {support::answer(200, support::fake_video_task_state("completed", 100, video))});
  ASSERT_TRUE(second.eventually([&] {
    const auto events = second.events().of(followed.id);
    return !events.empty() && events.back().status == GenerationStatus::Succeeded;
  }));
  const auto done = second.stored(followed.id).value();
  ASSERT_EQ(done.outputs.size(), 1u);
  // The output must have been downloaded to a local path whose bytes equal what the fake service
  // served.
  EXPECT_EQ(support::read_file(done.outputs[0].localPath.value()), support::fake_mp4_bytes());
  // The last announced event must equal the stored row, so the announcement carries the final
  // saved state.
  EXPECT_EQ(second.events().of(followed.id).back(), done);
  EXPECT_EQ(second.stored(paused.id)->syncStatus, VideoSyncStatus::Paused);
  EXPECT_TRUE(second.service().requests_to("GET", "/v1/videos/t2").empty());
}

TEST(JobRecovery, TakesUpOnlyAutoSyncingVideoJobsWithATask) {
  support::TempDir keep;
  const auto dir = keep.path() / "app";
  std::vector<models::GenerationJob> taken;
  std::vector<models::GenerationJob> left;
  std::optional<models::GenerationJob> unstarted;
  {
    // The taken jobs mix Queued and Running and carry different update times, and every one of
    // them must still be polled.
    taken = {video_job("a", GenerationStatus::Running, VideoSyncStatus::AutoSyncing, "2025-01-01T00:00:03+00:00"),
             video_job("b", GenerationStatus::Queued, VideoSyncStatus::AutoSyncing, "2025-01-01T00:00:01+00:00"),
             video_job("c", GenerationStatus::Running, VideoSyncStatus::AutoSyncing, "2025-01-01T00:00:02+00:00")};
    // Each left job misses one condition: it is paused, in sync error, or has no sync status, or,
    // below, it is auto-syncing but has an image mode.
    left = {video_job("p", GenerationStatus::Running, VideoSyncStatus::Paused, "2025-01-01T00:00:00+00:00"),
            video_job("e", GenerationStatus::Running, VideoSyncStatus::SyncError, "2025-01-01T00:00:00+00:00"),
            video_job("s", GenerationStatus::Succeeded, std::nullopt, "2025-01-01T00:00:00+00:00")};
    auto image = video_job("i", GenerationStatus::Succeeded, VideoSyncStatus::AutoSyncing, "2025-01-01T00:00:00+00:00");
    image.mode = models::GenerationMode::TextToImage;
    left.push_back(image);
    // A creation that the end of the program cut off before the service
    // named a task.
    unstarted = video_job(std::nullopt, GenerationStatus::Queued, std::nullopt, "2025-01-01T00:00:00+00:00");
    std::vector<models::GenerationJob> all = taken;
    all.insert(all.end(), left.begin(), left.end());
    all.push_back(*unstarted);
    seed(dir, all);
  }
  support::VideoSyncWorld second(std::chrono::milliseconds(5), dir);
  // The announcement follows the save, so the events are what to wait for.
  ASSERT_TRUE(second.eventually([&] {
    for (const auto& job : taken) {
      const auto events = second.events().of(job.id);
      if (events.empty() || events.back().status != GenerationStatus::Succeeded) return false;
    }
    return true;
  }));
  for (const auto& job : taken) EXPECT_EQ(second.stored(job.id)->status, GenerationStatus::Succeeded);
  // Jobs the recovery skips must read back equal, field by field, to what was seeded.
  for (const auto& job : left) EXPECT_EQ(second.stored(job.id), job);
  // Every taken job had to be read to succeed, so three reads that each name a taken task mean one
  // read per task and none for any other job.
  std::size_t reads = 0;
  for (const auto& r : second.service().requests()) {
    if (r.method == "GET" && r.target.starts_with("/v1/videos/")) {
      ++reads;
      EXPECT_TRUE(r.target == "/v1/videos/a" || r.target == "/v1/videos/b" || r.target == "/v1/videos/c") << r.target;
    }
  }
  EXPECT_EQ(reads, 3u);

  // The job with no task id has nothing to resume, so it is failed with the interrupted-creation
  // message.
  const auto failed = second.stored(unstarted->id).value();
  EXPECT_EQ(failed.status, GenerationStatus::Failed);
  EXPECT_EQ(failed.error->code, "unknown_error");
  EXPECT_EQ(failed.error->message, services::kInterruptedCreationMessage);
  // A single event equal to the stored row shows that the failure was saved and announced exactly
  // once.
  EXPECT_EQ(second.events().of(unstarted->id), std::vector<models::GenerationJob>{failed});
}

// The limit is three minutes and the sync start is in 2020, so the limit has long run out when the
// second run starts. The job is paused from its stored state alone.
TEST(JobRecovery, JobWhoseLimitRanOutWhileClosedIsPausedWithoutARequest) {
  support::TempDir keep;
  const auto dir = keep.path() / "app";
  models::GenerationJob expired =
      video_job("x", GenerationStatus::Running, VideoSyncStatus::AutoSyncing, "2025-01-01T00:00:00+00:00");
  expired.syncStartedAt = "2020-01-01T00:00:00Z";
  seed(dir, {expired});
  support::VideoSyncWorld second(std::chrono::milliseconds(5), dir,
                                 [](models::SettingsFile& s) { s.autoSyncLimitMinutes = 3; });
  ASSERT_TRUE(second.eventually([&] {
    const auto events = second.events().of(expired.id);
    return !events.empty() && events.back().syncStatus == VideoSyncStatus::Paused;
  }));
  const auto paused = second.stored(expired.id).value();
  // The pause message includes the three-minute limit taken from the settings.
  EXPECT_EQ(paused.syncMessage, "已达到自动同步时限（3 分钟），远程任务仍为生成中。");
  EXPECT_EQ(paused.status, GenerationStatus::Running);
  // Pausing clears the sync start.
  EXPECT_FALSE(paused.syncStartedAt);
  // No request at all reaches the service, so the job was paused without being polled.
  EXPECT_TRUE(second.service().requests().empty());
  EXPECT_EQ(second.events().of(expired.id).back(), paused);
}

// Settings that cannot be parsed keep the recovery from starting any loop, and the stored job is
// left unchanged.
TEST(JobRecovery, UnreadableSettingsTakeNothingUp) {
  support::TempDir keep;
  const auto dir = keep.path() / "app";
  const models::GenerationJob job =
      video_job("a", GenerationStatus::Running, VideoSyncStatus::AutoSyncing, "2025-01-01T00:00:00+00:00");
  seed(dir, {job});
  support::write_file(dir / "settings.json", "{ not json");
  // One worker runs posted tasks in order, so a loop that the recovery
  // started would have registered before the empty task below completes.
  platform::Runtime runtime{1};
  // The app handle has no event sink, so nothing could be announced either.
  platform::AppHandle app{dir, runtime, nullptr};
  const services::JobPollingService registry;
  const services::JobService jobs(storage::DatabaseFile(dir / "tavik.db"));
  // The recovery is called directly with the current time, instead of through a world's start-up.
  runtime.block_on(services::recover_auto_sync_jobs(app, jobs, registry, std::chrono::system_clock::now()));
  runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_FALSE(registry.is_polling(job.id).value());
  // The job reads back equal to what was seeded, so it was neither failed nor paused.
  EXPECT_EQ(runtime.block_on(jobs.find_job_by_id(runtime.blocking(), job.id)).value(), job);
}

}  // namespace

// An image generation has no remote task to go back to: one that the end of
// the program cut off is ended, so that it can be deleted like any other.
TEST(JobRecovery, ImageJobsCutOffByTheEndOfTheProgramEndAsFailedAndCanBeDeleted) {
  support::TempDir keep;
  const auto dir = keep.path() / "app";
  // Builds a job with no task and no sync status, then switches it to the given image mode.
  auto image_job = [](GenerationStatus status, models::GenerationMode mode, std::string updated_at) {
    models::GenerationJob job = video_job(std::nullopt, status, std::nullopt, std::move(updated_at));
    job.mode = mode;
    return job;
  };
  // A running text-to-image job and a queued image-to-image job both count as cut off.
  const std::vector<models::GenerationJob> cut_off = {
      image_job(GenerationStatus::Running, models::GenerationMode::TextToImage, "2025-01-01T00:00:02+00:00"),
      image_job(GenerationStatus::Queued, models::GenerationMode::ImageToImage, "2025-01-01T00:00:01+00:00")};
  // Finished jobs stay as they are; so does one changed after this run began
  // (a generation of this very run).
  const std::vector<models::GenerationJob> left = {
      image_job(GenerationStatus::Succeeded, models::GenerationMode::TextToImage, "2025-01-01T00:00:00+00:00"),
      image_job(GenerationStatus::Failed, models::GenerationMode::ImageToImage, "2025-01-01T00:00:00+00:00"),
      image_job(GenerationStatus::Running, models::GenerationMode::TextToImage, "2200-01-01T00:00:00+00:00")};
  {
    std::vector<models::GenerationJob> all = cut_off;
    all.insert(all.end(), left.begin(), left.end());
    seed(dir, all);
  }
  support::VideoSyncWorld second(std::chrono::milliseconds(5), dir);
  // Any event is enough to wait for, because the only event a cut-off image job receives is its
  // failure.
  ASSERT_TRUE(second.eventually([&] {
    for (const auto& job : cut_off) {
      if (second.events().of(job.id).empty()) return false;
    }
    return true;
  }));
  for (const auto& job : cut_off) {
    const auto failed = second.stored(job.id).value();
    EXPECT_EQ(failed.status, GenerationStatus::Failed);
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_EQ(failed.error->code, "unknown_error");
    EXPECT_EQ(failed.error->message, services::kInterruptedImageMessage);
    EXPECT_EQ(failed.mode, job.mode);
    EXPECT_EQ(second.events().of(job.id), std::vector<models::GenerationJob>{failed});
    // Deleting through the command now succeeds because the job is finished. The store tests below
    // show that an unfinished job is kept.
    const platform::Answer deleted = second.invoke("delete_job", args_with("jobId", json::Value(job.id)));
    EXPECT_EQ(deleted.kind, platform::Answer::Kind::Json);
    EXPECT_EQ(deleted.body, R"({"deleted":true})");
    EXPECT_FALSE(second.stored(job.id).has_value());
  }
  for (const auto& job : left) {
    EXPECT_EQ(second.stored(job.id), job);
    // Having no events shows the recovery did not save or announce these jobs at all.
    EXPECT_TRUE(second.events().of(job.id).empty());
  }
}
