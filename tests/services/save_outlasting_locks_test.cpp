#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "models/job_stats.hpp"
#include "platform/json/json_record.hpp"
#include "services/auto_sync_loop.hpp"
#include "storage/database_file.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/stderr_capture.hpp"
#include "support/video_sync_world.hpp"

using namespace tavik;
namespace support = tavik::testing;
using models::GenerationStatus;
using models::VideoSyncStatus;

namespace {

// Another program's hold on the whole database (a backup, a browser of
// SQLite files): BEGIN EXCLUSIVE on a connection of its own, kept until
// let_go(). BEGIN IMMEDIATE holds it for writing only: reads still pass.
class ForeignDatabaseHold {
 public:
  explicit ForeignDatabaseHold(const std::filesystem::path& database, const char* begin = "BEGIN EXCLUSIVE") {
    if (sqlite3_open(database.c_str(), &db_) != SQLITE_OK) return;
    // A reader of this program may be finishing; the hold begins after it.
    sqlite3_busy_timeout(db_, 5000);
    held_ = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~ForeignDatabaseHold() {
    let_go();
    sqlite3_close(db_);
  }
  ForeignDatabaseHold(const ForeignDatabaseHold&) = delete;
  ForeignDatabaseHold& operator=(const ForeignDatabaseHold&) = delete;

  bool held() const { return held_; }
  void let_go() {
    if (held_) (void)sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

enum class ResultRoad { Image, Video };

std::string result_road_name(ResultRoad road) { return road == ResultRoad::Image ? "image" : "video"; }

// The command of a road and the request its detached run makes, answered
// only once the gate "answer" opens, so that a hold can begin in between.
struct ResultRoadCall {
  std::string command;
  std::string method;
  std::string path;
  json::Value input;
};

ResultRoadCall result_road_call(ResultRoad road) {
  if (road == ResultRoad::Image) {
    return {"generate_image", "POST", "/v1/images/generations",
            json::parse_text(R"({"model":"tavik-image-2.1-flash","prompt":"a cat","n":1})").value()};
  }
  return {"create_video_task", "POST", "/v1/videos",
          json::parse_text(R"({"model":"tavik-video-v2.0","prompt":"a cat on a boat"})").value()};
}

void gate_result_answer(support::VideoSyncWorld& world, ResultRoad road) {
  support::FakeResponse held;
  held.gate = "answer";
  if (road == ResultRoad::Image) {
    held.body = R"({"data":[{"url":")" + world.service().url("/files/default.png") + R"("}]})";
  } else {
    held.body = support::fake_created_task_body(support::TaskIdShape::Flat, "task_held", "queued");
  }
  const ResultRoadCall call = result_road_call(road);
  world.service().script(call.method, call.path, held);
}

std::filesystem::path world_database(support::VideoSyncWorld& world) { return world.app_dir() / "tavik.db"; }

// Every file in the output folders, and every file that a stored output
// records, each sorted.
std::vector<std::string> output_files_in(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> recorded_output_files(const std::filesystem::path& database) {
  std::vector<std::string> files;
  for (const auto& row :
       support::query_rows(database, "SELECT local_path FROM generation_outputs WHERE local_path IS NOT NULL")) {
    files.push_back(row.at(0).value());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A hold of the database during the save of a run's result, counted in the
// attempts it refuses. With the real busy timeout of 5 s and a new attempt
// every 2 s, a hold of 7 s refuses one attempt (the second lands as it lets
// go), 12 s two, 25 s three (refused at 5, 12 and 19 s; the fourth, begun at
// 21 s, lands at 25 s). The world runs the same proportions in milliseconds
// (kWorldBusyTimeout, kWorldLockedSaveInterval).
struct ForeignHoldCase {
  std::string stands_for;
  int refusals;
};

// One run on `road` whose result meets `hold`; returns at its first fatal
// failure, so that every case of a table reports.
void run_through_a_hold(ResultRoad road, const ForeignHoldCase& hold) {
  support::VideoSyncWorld world;
  const ResultRoadCall call = result_road_call(road);
  gate_result_answer(world, road);
  const support::StderrCapture reported;

  const models::GenerationJob answered = world.invoke_job(call.command, support::args_with("input", call.input));
  ASSERT_TRUE(world.service().wait_for_requests(1, std::chrono::seconds(20)));
  ForeignDatabaseHold foreign(world_database(world));
  ASSERT_TRUE(foreign.held());
  if (hold.refusals == 0) foreign.let_go();
  world.service().release_gate("answer");
  if (hold.refusals > 0) {
    ASSERT_TRUE(world.eventually([&] { return world.locked_saves().refused.load() >= hold.refusals; }));
    // Still nothing stored of the result while the hold lasts.
    EXPECT_EQ(world.events().of(answered.id).size(), 1u);
    foreign.let_go();
  }

  ASSERT_TRUE(world.eventually([&] {
    const auto stored = world.stored(answered.id);
    return stored && stored->status == GenerationStatus::Succeeded && !stored->outputs.empty();
  }));
  const models::GenerationJob stored = world.stored(answered.id).value();
  EXPECT_FALSE(stored.error) << stored.error->message;
  ASSERT_EQ(stored.outputs.size(), 1u);
  ASSERT_TRUE(stored.outputs[0].localPath);
  EXPECT_TRUE(std::filesystem::is_regular_file(*stored.outputs[0].localPath));
  if (road == ResultRoad::Video) {
    EXPECT_EQ(stored.tavikTaskId, "task_held");
    EXPECT_EQ(world.events().of(answered.id).at(1).tavikTaskId, "task_held");
    EXPECT_FALSE(world.service().requests_to("GET", "/v1/videos/task_held").empty());
  }
  EXPECT_GE(world.locked_saves().refused.load(), hold.refusals);
  EXPECT_EQ(world.locked_saves().abandoned.load(), 0);
  EXPECT_EQ(output_files_in(world.output_dir()), recorded_output_files(world_database(world)));
  EXPECT_EQ(reported.text(), "");
}

// Whatever the hold, once it lets go the run's result is stored and the run
// goes on: the image with its downloaded file recorded, the video task with
// its id and then followed by its loop to the downloaded video. No file is
// ever left in the output folders without the row that records it, and
// nothing is reported.
TEST(SaveOutlastingLocks, AResultSavedWhileAnotherProgramHoldsTheDatabaseLandsOnceItLetsGo) {
  const std::vector<ForeignHoldCase> holds = {{"no hold", 0}, {"7 s", 1}, {"12 s", 2}, {"25 s", 3}};
  for (const ResultRoad road : {ResultRoad::Image, ResultRoad::Video}) {
    for (const ForeignHoldCase& hold : holds) {
      SCOPED_TRACE(result_road_name(road) + ", hold of " + hold.stands_for);
      run_through_a_hold(road, hold);
    }
  }
}

// Closes the program while a save on `road` waits between two attempts.
void close_while_a_save_waits(ResultRoad road) {
  support::VideoSyncWorld world;
  world.locked_saves().interval = std::chrono::hours(1);
  const ResultRoadCall call = result_road_call(road);
  gate_result_answer(world, road);
  const support::StderrCapture reported;

  const models::GenerationJob answered = world.invoke_job(call.command, support::args_with("input", call.input));
  ASSERT_TRUE(world.service().wait_for_requests(1, std::chrono::seconds(20)));
  ForeignDatabaseHold foreign(world_database(world));
  ASSERT_TRUE(foreign.held());
  world.service().release_gate("answer");
  ASSERT_TRUE(world.eventually([&] { return world.locked_saves().refused.load() == 1; }));

  const std::vector<std::string> placed = output_files_in(world.output_dir());
  world.runtime().blocking().shutdown();
  EXPECT_TRUE(world.eventually([&] { return world.locked_saves().abandoned.load() == 1; }));
  EXPECT_EQ(world.locked_saves().refused.load(), 1);
  foreign.let_go();
  world.shut_down();
  // What the save was to record is named: the job, the task the service
  // created, the files placed for it.
  if (road == ResultRoad::Image) {
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(reported.text(), "a save was cut short as the program ended: job " + answered.id + ", task none, files " +
                                   placed.front() + "\n");
  } else {
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(reported.text(),
              "a save was cut short as the program ended: job " + answered.id + ", task task_held, files none\n");
  }
  const std::string status = support::query_value(world_database(world), "SELECT status FROM generation_jobs");
  EXPECT_EQ(status, road == ResultRoad::Image ? "running" : "queued");
  EXPECT_EQ(support::query_value(world_database(world), "SELECT count(*) FROM generation_jobs WHERE id = '" +
                                                            answered.id + "' AND tavik_task_id IS NULL"),
            "1");
}

// Closing the program while a save waits between two attempts ends the wait
// at once, however long it was to last, and nothing more is tried: the job
// stays as the command stored it, for the next start, and the standard
// error stream names what the save was to record, once.
TEST(SaveOutlastingLocks, TheProgramsEndEndsTheWaitAtOnce) {
  for (const ResultRoad road : {ResultRoad::Image, ResultRoad::Video}) {
    SCOPED_TRACE(result_road_name(road));
    close_while_a_save_waits(road);
  }
}

// The title bar's count of active jobs: queued and running ones, as the
// page reads them after every job event.
std::uint64_t active_jobs(support::VideoSyncWorld& world) {
  const platform::Answer answer = world.invoke("get_job_stats", json::Value::object());
  EXPECT_EQ(answer.kind, platform::Answer::Kind::Json) << answer.body;
  const auto stats = json::read_from_value<models::JobStats>(json::parse_text(answer.body).value());
  EXPECT_TRUE(stats.ok());
  return stats.ok() ? stats.value().queued + stats.value().running : ~std::uint64_t{0};
}

// A video job as creation leaves it for its synchronisation: stored, marked
// auto-syncing, its task answering `states` in turn.
models::GenerationJob synchronised_video(support::VideoSyncWorld& world, const std::string& task,
                                         std::vector<support::FakeResponse> states) {
  models::GenerationJob job = support::video_job(task);
  job.syncStatus = VideoSyncStatus::AutoSyncing;
  world.store(job);
  world.service().script_video_task(task, std::move(states));
  services::spawn_auto_sync(world.app(), world.registry(), world.settings(), world.jobs(), job);
  return job;
}

support::FakeResponse held_state(support::FakeResponse state) {
  state.gate = "answer";
  return state;
}

// Three synchronisations whose last read finds the video while another
// program holds the database: each waits out the hold however long it lasts
// (counted as in the table above, per save), then stores its job with the
// file it downloaded. None ends early, no file is left without its row, and
// the title bar counts nothing active afterwards.
void synchronise_three_through_a_hold(const ForeignHoldCase& hold) {
  support::VideoSyncWorld world;
  const support::StderrCapture reported;
  const std::string video = world.service().url("/files/default.mp4");
  std::vector<models::GenerationJob> jobs;
  for (const std::string task : {"task_a", "task_b", "task_c"}) {
    jobs.push_back(synchronised_video(
        world, task,
        {support::answer(200, support::fake_video_task_state("running", 10)),
         held_state(support::answer(200, support::fake_video_task_state("completed", 100, video)))}));
  }
  // Every loop has asked for the state that ends its task, held back.
  ASSERT_TRUE(world.eventually([&] {
    for (const auto& job : jobs) {
      if (world.service().requests_to("GET", "/v1/videos/" + *job.tavikTaskId).size() < 2) return false;
    }
    return true;
  }));
  ForeignDatabaseHold foreign(world_database(world));
  ASSERT_TRUE(foreign.held());
  world.service().release_gate("answer");
  const int refusals = hold.refusals * static_cast<int>(jobs.size());
  ASSERT_TRUE(world.eventually([&] { return world.locked_saves().refused.load() >= refusals; }));
  for (const auto& job : jobs) {
    EXPECT_NE(world.events().of(job.id).back().syncStatus, VideoSyncStatus::SyncError);
    EXPECT_NE(world.events().of(job.id).back().status, GenerationStatus::Succeeded);
  }
  foreign.let_go();

  for (const auto& job : jobs) {
    SCOPED_TRACE(*job.tavikTaskId);
    ASSERT_TRUE(world.eventually([&] { return world.stored(job.id)->status == GenerationStatus::Succeeded; }));
    ASSERT_TRUE(world.eventually([&] { return !world.registry().is_polling(job.id).value(); }));
    const models::GenerationJob stored = world.stored(job.id).value();
    EXPECT_FALSE(stored.syncStatus);
    EXPECT_FALSE(stored.error) << stored.error->message;
    ASSERT_EQ(stored.outputs.size(), 1u);
    ASSERT_TRUE(stored.outputs[0].localPath);
    EXPECT_EQ(support::read_file(*stored.outputs[0].localPath), support::fake_mp4_bytes());
    EXPECT_EQ(world.events().of(job.id).back(), stored);
  }
  EXPECT_EQ(output_files_in(world.output_dir()).size(), jobs.size());
  EXPECT_EQ(output_files_in(world.output_dir()), recorded_output_files(world_database(world)));
  EXPECT_EQ(world.locked_saves().abandoned.load(), 0);
  EXPECT_EQ(active_jobs(world), 0u);
  EXPECT_EQ(reported.text(), "");
}

TEST(SaveOutlastingLocks, SynchronisationsOutlastAHoldAndKeepEveryFileWithItsJob) {
  for (const ForeignHoldCase& hold : std::vector<ForeignHoldCase>{{"7 s", 1}, {"12 s", 2}, {"25 s", 3}}) {
    SCOPED_TRACE("hold of " + hold.stands_for);
    synchronise_three_through_a_hold(hold);
  }
}

// The user pauses a synchronisation while its save waits out another
// program's hold, on the whole database or on its writes only. The
// command's own save meets the hold as well and is refused once its busy
// timeout runs out; the answer says so, and the job agrees: the
// synchronisation was not stopped, and once the hold lets go its loop
// stores its save and goes on following the task. A pause after the hold
// is answered and stored alike and ends the loop; a resume then takes the
// job up again and follows it to its video, and the title bar's count
// follows.
void pause_during_a_hold(const char* begin) {
  support::VideoSyncWorld world;
  const models::GenerationJob job =
      synchronised_video(world, "task_p",
                         {support::answer(200, support::fake_video_task_state("running", 10)),
                          held_state(support::answer(200, support::fake_video_task_state("running", 20))),
                          support::answer(200, support::fake_video_task_state("running", 30))});
  ASSERT_TRUE(world.eventually([&] { return world.service().requests_to("GET", "/v1/videos/task_p").size() >= 2; }));
  ForeignDatabaseHold foreign(world_database(world), begin);
  ASSERT_TRUE(foreign.held());
  world.service().release_gate("answer");
  ASSERT_TRUE(world.eventually([&] { return world.locked_saves().refused.load() >= 1; }));

  const models::GenerationJob shown = world.events().of(job.id).back();
  const platform::Answer refused =
      world.invoke("pause_video_task_sync", support::args_with("job", support::job_json(shown)));
  ASSERT_EQ(refused.kind, platform::Answer::Kind::Rejected) << refused.body;
  EXPECT_NE(refused.body.find("database is locked"), std::string::npos) << refused.body;
  EXPECT_TRUE(world.registry().is_polling(job.id).value());
  foreign.let_go();

  // The loop goes on past the hold: its save lands and it reads the task
  // again, still following it.
  ASSERT_TRUE(world.eventually([&] {
    const auto stored = world.stored(job.id);
    return stored && stored->progress == 30.0 && world.service().requests_to("GET", "/v1/videos/task_p").size() >= 4;
  }));
  EXPECT_EQ(world.stored(job.id)->syncStatus, VideoSyncStatus::AutoSyncing);
  EXPECT_TRUE(world.registry().is_polling(job.id).value());
  for (const models::GenerationJob& announced : world.events().of(job.id)) {
    EXPECT_NE(announced.syncStatus, VideoSyncStatus::Paused);
  }

  const models::GenerationJob paused = world.invoke_job(
      "pause_video_task_sync", support::args_with("job", support::job_json(world.events().of(job.id).back())));
  EXPECT_EQ(paused.syncStatus, VideoSyncStatus::Paused);
  ASSERT_TRUE(world.eventually([&] { return !world.registry().is_polling(job.id).value(); }));
  const models::GenerationJob stopped = world.stored(job.id).value();
  EXPECT_EQ(stopped.syncStatus, VideoSyncStatus::Paused);
  EXPECT_EQ(stopped.syncMessage, "已手动暂停自动同步");
  EXPECT_EQ(stopped.progress, 30.0);
  EXPECT_EQ(world.events().of(job.id).back().syncStatus, VideoSyncStatus::Paused);
  EXPECT_EQ(active_jobs(world), 1u);

  const std::string video = world.service().url("/files/default.mp4");
  world.service().script_video_task("task_p",
                                    {support::answer(200, support::fake_video_task_state("running", 30)),
                                     support::answer(200, support::fake_video_task_state("completed", 100, video))});
  const models::GenerationJob resumed =
      world.invoke_job("resume_video_task_sync", support::args_with("job", support::job_json(stopped)));
  EXPECT_EQ(resumed.syncStatus, VideoSyncStatus::AutoSyncing);
  ASSERT_TRUE(world.eventually([&] { return world.stored(job.id)->status == GenerationStatus::Succeeded; }));
  ASSERT_TRUE(world.eventually([&] { return !world.registry().is_polling(job.id).value(); }));
  const models::GenerationJob finished = world.stored(job.id).value();
  ASSERT_EQ(finished.outputs.size(), 1u);
  EXPECT_EQ(output_files_in(world.output_dir()), recorded_output_files(world_database(world)));
  EXPECT_EQ(active_jobs(world), 0u);
}

TEST(SaveOutlastingLocks, APauseRefusedDuringAHoldLeavesTheJobFollowedAndALaterPauseStands) {
  for (const char* begin : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {
    SCOPED_TRACE(begin);
    pause_during_a_hold(begin);
  }
}

}  // namespace
