/*
 * Checks the store's read and delete queries, each test on a fresh SQLite file. It covers status
 * counts, newest-first pages with a filtered total, and deleting only finished jobs, one at a time
 * or in a batch. It also covers giving up on a locked database, looking a job up by its trimmed
 * remote task id, and listing the video jobs whose automatic sync can resume. Jobs are written
 * with upsert_job, and some rows the store would never write are added or changed by raw SQL;
 * results are compared by job id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "storage/database_file.hpp"
#include "storage/job_persistence.hpp"
#include "storage/job_queries.hpp"
#include "storage/sqlite_transaction.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using models::GenerationMode;
using models::GenerationStatus;
using models::VideoSyncStatus;
using tavik::testing::exec_sql;
using tavik::testing::query_value;
using tavik::testing::sample_job;
using tavik::testing::TempDir;

namespace {

// Keeps only the ids, in page order, so an order can be compared against a plain list of strings.
std::vector<std::string> ids_of(const std::vector<models::GenerationJob>& jobs) {
  std::vector<std::string> ids;
  for (const auto& job : jobs) ids.push_back(job.id);
  return ids;
}

// The same fixture pattern as the persistence tests: a new TempDir and schema for each test, with
// temp declared before db so the path is built from it.
class JobStoreQueries : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok()); }

  void save(const models::GenerationJob& job) {
    auto saved = storage::upsert_job(storage::DatabaseFile(db), job);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  // query_value returns text, so counts are compared with strings such as "0".
  std::string job_count() { return query_value(db, "SELECT COUNT(*) FROM generation_jobs"); }
  std::string output_count() { return query_value(db, "SELECT COUNT(*) FROM generation_outputs"); }

  TempDir temp;
  std::filesystem::path db = temp.path() / "tavik.db";
};

// Each query answers an empty result, not an error, on an empty schema. That means zero stats, a
// page with no items and total 0 that still echoes limit 20 and offset 0, no auto-sync jobs, and
// no task match.
TEST_F(JobStoreQueries, EmptyDatabaseAnswersEmptyResults) {
  EXPECT_EQ(storage::count_jobs_by_status(storage::DatabaseFile(db)).value(), models::JobStats{});
  const auto page = storage::query_jobs_page(storage::DatabaseFile(db), 20, 0, std::nullopt).value();
  EXPECT_EQ(page, (models::JobsPage{{}, 0, 20, 0}));
  EXPECT_TRUE(storage::list_auto_syncing_video_jobs(storage::DatabaseFile(db)).value().empty());
  EXPECT_FALSE(storage::find_job_by_tavik_task_id(storage::DatabaseFile(db), "task").value().has_value());
}

TEST_F(JobStoreQueries, StatisticsCountEveryStatus) {
  // Ten jobs in all: 1 + 2 + 1 + 3 + 1 + 2, with ids job-0 to job-9 from the running counter n.
  const std::pair<GenerationStatus, int> counts[] = {{GenerationStatus::Draft, 1},   {GenerationStatus::Queued, 2},
                                                     {GenerationStatus::Running, 1}, {GenerationStatus::Succeeded, 3},
                                                     {GenerationStatus::Failed, 1},  {GenerationStatus::Cancelled, 2}};
  int n = 0;
  for (const auto& [status, count] : counts) {
    for (int i = 0; i < count; ++i) save(sample_job("job-" + std::to_string(n++), status));
  }
  // A status text the program does not know counts in the total only.
  exec_sql(db,
           "INSERT INTO generation_jobs (id, mode, provider, model, input_json, status, created_at, updated_at) "
           "VALUES ('odd', 'text-to-image', 'p', 'm', '{}', 'done', 't', 't')");
  // JobStats runs total, draft, queued, running, succeeded, failed, cancelled. Total is 11, the
  // ten known jobs plus 'odd', while each status field holds only its own count.
  EXPECT_EQ(storage::count_jobs_by_status(storage::DatabaseFile(db)).value(), (models::JobStats{11, 1, 2, 1, 3, 1, 2}));
}

// Pages are sorted by updatedAt descending as text. Limit and offset cut a slice from that order,
// and total counts every row that matches the filter, whatever the slice.
TEST_F(JobStoreQueries, PagesAreNewestFirstWithTheFilteredTotal) {
  save(sample_job("oldest", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-01-01T00:00:00+00:00"));
  // Whole seconds are written without a fraction, so byte order must still
  // put the half second after them.
  save(sample_job("on-the-second", GenerationStatus::Failed, GenerationMode::TextToImage, "2024-03-01T12:00:00+00:00"));
  save(sample_job("half-second", GenerationStatus::Running, GenerationMode::TextToImage,
                  "2024-03-01T12:00:00.500+00:00"));
  save(sample_job("newest", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-06-01T00:00:00+00:00"));

  struct Case {
    std::uint32_t limit, offset;
    std::optional<GenerationStatus> status;
    std::vector<std::string> ids;
    std::uint64_t total;
  };
  // With {2, 1}, newest is skipped and the next two are taken. With {20, 4}, the offset equals the
  // total, so the page has no items but total is 4. The last case, limit 1 with the largest uint32
  // offset, must still answer an empty page with total 2 and echo that offset unchanged.
  const Case cases[] = {
      {20, 0, std::nullopt, {"newest", "half-second", "on-the-second", "oldest"}, 4},
      {2, 1, std::nullopt, {"half-second", "on-the-second"}, 4},
      {20, 0, GenerationStatus::Succeeded, {"newest", "oldest"}, 2},
      {20, 0, GenerationStatus::Cancelled, {}, 0},
      {20, 4, std::nullopt, {}, 4},
      {1, 4294967295u, GenerationStatus::Succeeded, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.offset));
    auto page = storage::query_jobs_page(storage::DatabaseFile(db), c.limit, c.offset, c.status);
    ASSERT_TRUE(page.ok()) << page.error().message;
    EXPECT_EQ(ids_of(page.value().items), c.ids);
    EXPECT_EQ(page.value().total, c.total);
    EXPECT_EQ(page.value().limit, c.limit);
    EXPECT_EQ(page.value().offset, c.offset);
  }
}

// Draft, succeeded, failed and cancelled count as finished and are deleted together with their two
// outputs; queued and running stay. An unknown id answers false, not an error.
TEST_F(JobStoreQueries, SingleDeleteTakesOnlyFinishedJobsWithTheirOutputs) {
  struct Case {
    GenerationStatus status;
    bool deleted;
  };
  const Case cases[] = {{GenerationStatus::Draft, true},    {GenerationStatus::Queued, false},
                        {GenerationStatus::Running, false}, {GenerationStatus::Succeeded, true},
                        {GenerationStatus::Failed, true},   {GenerationStatus::Cancelled, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    exec_sql(db, "DELETE FROM generation_jobs");
    save(sample_job("job", c.status, GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 2));
    EXPECT_EQ(storage::delete_job_if_finished(storage::DatabaseFile(db), "job").value(), c.deleted);
    EXPECT_EQ(job_count(), c.deleted ? "0" : "1");
    EXPECT_EQ(output_count(), c.deleted ? "0" : "2");
  }
  EXPECT_FALSE(storage::delete_job_if_finished(storage::DatabaseFile(db), "no-such-job").value());
}

// Batch delete counts each requested id once. A finished job counts as deleted the first time.
// Unfinished, missing and repeated ids count as skipped. In "mixed with a repeat", done-a is
// deleted (1), and running, missing and the second done-a are skipped (3).
TEST_F(JobStoreQueries, BatchDeleteCountsDeletedAndSkipped) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::uint32_t deleted, skipped;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"mixed with a repeat",
       {"done-a", "running", "missing", "done-a"},
       1,
       3,
       {"done-b", "running", "queued", "draft"}},
      {"every finished kind", {"done-a", "done-b", "draft"}, 3, 0, {"running", "queued"}},
      {"only unfinished", {"running", "queued"}, 0, 2, {"done-a", "done-b", "running", "queued", "draft"}},
      {"empty list", {}, 0, 0, {"done-a", "done-b", "running", "queued", "draft"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec_sql(db, "DELETE FROM generation_jobs");
    save(
        sample_job("done-a", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-05-01T08:00:05+00:00", 2));
    save(sample_job("done-b", GenerationStatus::Failed, GenerationMode::TextToImage, "2024-05-01T08:00:04+00:00", 1));
    save(sample_job("running", GenerationStatus::Running, GenerationMode::TextToImage, "2024-05-01T08:00:03+00:00", 1));
    save(sample_job("queued", GenerationStatus::Queued, GenerationMode::TextToVideo, "2024-05-01T08:00:02+00:00"));
    save(sample_job("draft", GenerationStatus::Draft, GenerationMode::TextToImage, "2024-05-01T08:00:01+00:00"));

    auto result = storage::delete_jobs_if_finished(storage::DatabaseFile(db), c.ids);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value(), (models::BatchDeleteResult{c.deleted, c.skipped}));
    EXPECT_EQ(ids_of(storage::query_jobs_page(storage::DatabaseFile(db), 100, 0, std::nullopt).value().items), c.left);
    // After every batch, no output row may be left whose job is gone.
    EXPECT_EQ(query_value(db,
                          "SELECT COUNT(*) FROM generation_outputs o LEFT JOIN generation_jobs j "
                          "ON j.id = o.job_id WHERE j.id IS NULL"),
              "0");
  }
}

// While another connection holds BEGIN IMMEDIATE, the batch waits out the busy timeout and then
// fails with kind DatabaseBusy. Neither job is deleted.
TEST_F(JobStoreQueries, BatchDeleteGivesUpOnALockedDatabaseAndDeletesNothing) {
  save(sample_job("done-a", GenerationStatus::Succeeded));
  save(sample_job("done-b", GenerationStatus::Cancelled));

  // Another connection holds the write lock for longer than the busy timeout.
  auto holder = storage::open_connection(storage::DatabaseFile(db));
  ASSERT_TRUE(holder.ok());
  auto lock = storage::SqliteTransaction::begin(holder.value(), "BEGIN IMMEDIATE");
  ASSERT_TRUE(lock.ok());

  const auto started = std::chrono::steady_clock::now();
  auto result = storage::delete_jobs_if_finished(storage::DatabaseFile(db), {"done-a", "done-b"});
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.ok());
  models::AppError locked = models::new_app_error("database_error", "数据库操作失败: database is locked");
  locked.kind = models::ErrorKind::DatabaseBusy;
  EXPECT_EQ(result.error(), locked);
  // The lower bound shows that the call waited before failing, rather than failing at once.
  EXPECT_GE(waited, std::chrono::milliseconds(4500)) << "the busy timeout should have been waited out";

  // Committing releases the holder's lock; both jobs are still present, so the failed batch
  // changed nothing.
  ASSERT_TRUE(lock.value().commit().ok());
  EXPECT_EQ(job_count(), "2");
}

// The query is trimmed of ASCII and Unicode whitespace, such as tab, newline, ideographic space
// and no-break space, but compared case-sensitively. When two jobs share a task id, the later
// updatedAt wins. A query that is empty after trimming finds the job whose task id is stored as
// the empty string.
TEST_F(JobStoreQueries, LookupByTaskIdTrimsAndTakesTheLatest) {
  auto older = sample_job("older", GenerationStatus::Running, GenerationMode::TextToVideo, "2024-05-01T08:00:00+00:00");
  older.tavikTaskId = "task-1";
  auto newer = sample_job("newer", GenerationStatus::Running, GenerationMode::TextToVideo, "2024-05-01T09:00:00+00:00");
  newer.tavikTaskId = "task-1";
  auto blank = sample_job("blank", GenerationStatus::Running, GenerationMode::TextToVideo);
  blank.tavikTaskId = "";
  save(older);
  save(newer);
  save(blank);

  struct Case {
    const char* query;
    const char* found;  // nullptr: none
  };
  const Case cases[] = {
      {"task-1", "newer"}, {" \ttask-1\n", "newer"}, {"\u3000task-1\u00a0", "newer"},
      {"TASK-1", nullptr}, {"task-2", nullptr},      {"", "blank"},
      {"   ", "blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto found = storage::find_job_by_tavik_task_id(storage::DatabaseFile(db), c.query);
    ASSERT_TRUE(found.ok());
    if (c.found) {
      ASSERT_TRUE(found.value().has_value());
      EXPECT_EQ(found.value()->id, c.found);
    } else {
      EXPECT_FALSE(found.value().has_value());
    }
  }
}

// A job is listed only if it is in a video mode, queued or running, auto-syncing, and has a task
// id, even an empty one. Each other case breaks exactly one of these conditions. The list runs in
// updatedAt ascending order, so listed-early (12:00:00) comes before listed-late (12:00:00.500).
TEST_F(JobStoreQueries, AutoSyncListHoldsOnlyResumableVideoJobs) {
  struct Case {
    const char* id;
    GenerationMode mode;
    GenerationStatus status;
    std::optional<VideoSyncStatus> sync;
    std::optional<std::string> task;
    const char* updated_at;
  };
  const Case cases[] = {
      {"listed-late", GenerationMode::TextToVideo, GenerationStatus::Queued, VideoSyncStatus::AutoSyncing, "t1",
       "2024-03-01T12:00:00.500+00:00"},
      {"listed-early", GenerationMode::ImageToVideo, GenerationStatus::Running, VideoSyncStatus::AutoSyncing, "",
       "2024-03-01T12:00:00+00:00"},
      {"paused", GenerationMode::TextToVideo, GenerationStatus::Queued, VideoSyncStatus::Paused, "t3",
       "2024-03-01T11:00:00+00:00"},
      {"sync-error", GenerationMode::TextToVideo, GenerationStatus::Running, VideoSyncStatus::SyncError, "t4",
       "2024-03-01T11:00:00+00:00"},
      {"image", GenerationMode::TextToImage, GenerationStatus::Running, VideoSyncStatus::AutoSyncing, "t5",
       "2024-03-01T11:00:00+00:00"},
      {"no-task", GenerationMode::ImageToVideo, GenerationStatus::Running, VideoSyncStatus::AutoSyncing, std::nullopt,
       "2024-03-01T11:00:00+00:00"},
      {"finished", GenerationMode::TextToVideo, GenerationStatus::Succeeded, VideoSyncStatus::AutoSyncing, "t7",
       "2024-03-01T11:00:00+00:00"},
      {"never-synced", GenerationMode::TextToVideo, GenerationStatus::Queued, std::nullopt, "t8",
       "2024-03-01T11:00:00+00:00"},
  };
  for (const auto& c : cases) {
    auto job = sample_job(c.id, c.status, c.mode, c.updated_at);
    job.syncStatus = c.sync;
    job.tavikTaskId = c.task;
    save(job);
  }
  EXPECT_EQ(ids_of(storage::list_auto_syncing_video_jobs(storage::DatabaseFile(db)).value()),
            (std::vector<std::string>{"listed-early", "listed-late"}));
}

}  // namespace
