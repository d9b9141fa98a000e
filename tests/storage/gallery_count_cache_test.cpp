#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "services/gallery_service.hpp"
#include "services/job_service.hpp"
#include "storage/database_file.hpp"
#include "storage/file_change_counter.hpp"
#include "storage/gallery_count_cache.hpp"
#include "storage/gallery_query.hpp"
#include "storage/job_persistence.hpp"
#include "storage/job_queries.hpp"
#include "storage/sqlite_transaction.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using models::GenerationJob;
using models::GenerationMode;
using models::GenerationOutputType;
using models::GenerationStatus;
using storage::GalleryCounts;
using tavik::testing::exec_sql;
using tavik::testing::query_rows;
using tavik::testing::sample_job;
using tavik::testing::sample_output;
using tavik::testing::TempDir;

namespace tavik::storage {
void PrintTo(const GalleryCounts& c, std::ostream* os) {
  *os << "{all " << c.all << ", images " << c.images << ", videos " << c.videos << "}";
}
}  // namespace tavik::storage

namespace {

// A job with the given outputs, each "<job>-<n>" of the given type.
GenerationJob job_with(const std::string& id, GenerationStatus status, std::vector<GenerationOutputType> types) {
  auto job = sample_job(id, status);
  for (std::size_t i = 0; i < types.size(); ++i) {
    job.outputs.push_back(
        sample_output(id, id + "-" + std::to_string(i), types[i], "2024-05-01T08:00:0" + std::to_string(i) + "+00:00"));
  }
  return job;
}

constexpr auto kImage = GenerationOutputType::Image;
constexpr auto kVideo = GenerationOutputType::Video;

class GalleryCountsKept : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok()); }

  void save(const GenerationJob& job) {
    auto saved = storage::upsert_job(storage::DatabaseFile(db), job, &cache);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  // The gallery counted from scratch, with the statements written out here
  // rather than taken from the store.
  GalleryCounts full_count() const {
    const auto rows = query_rows(db,
                                 "SELECT COUNT(*),\n"
                                 "COALESCE(SUM(CASE WHEN o.output_type = 'image' THEN 1 ELSE 0 END), 0),\n"
                                 "COALESCE(SUM(CASE WHEN o.output_type = 'video' THEN 1 ELSE 0 END), 0)\n"
                                 "FROM generation_outputs o\n"
                                 "INNER JOIN generation_jobs j ON j.id = o.job_id\n"
                                 "WHERE j.status = 'succeeded'");
    return GalleryCounts{std::stoll(*rows.at(0).at(0)), std::stoll(*rows.at(0).at(1)), std::stoll(*rows.at(0).at(2))};
  }

  // What the cache holds for the file as it is now; none when it would have
  // to count again.
  std::optional<GalleryCounts> kept() const {
    auto connection = storage::open_connection(storage::DatabaseFile(db));
    EXPECT_TRUE(connection.ok());
    auto transaction = storage::SqliteTransaction::begin(connection.value());
    EXPECT_TRUE(transaction.ok());
    const auto counter = storage::read_file_change_counter(connection.value());
    EXPECT_TRUE(counter.has_value());
    return counter ? cache.find(*counter) : std::nullopt;
  }

  // The counts of a gallery page through the cache.
  GalleryCounts page_counts() {
    auto page = storage::query_gallery_page(storage::DatabaseFile(db), 12, 0, std::nullopt, &cache);
    EXPECT_TRUE(page.ok()) << page.error().message;
    if (!page.ok()) return {};
    auto images = storage::query_gallery_page(storage::DatabaseFile(db), 1, 0, kImage, &cache);
    EXPECT_EQ(images.value().total, page.value().imageCount);
    return GalleryCounts{page.value().total, page.value().imageCount, page.value().videoCount};
  }

  TempDir temp;
  std::filesystem::path db = temp.path() / "tavik.db";
  storage::GalleryCountCache cache;
};

// Each of the store's writes moves the kept counts exactly as a full count
// moves, so that after every step the counts are known without counting
// again, and equal the full count.
TEST_F(GalleryCountsKept, EveryWriteOfTheStoreKeepsTheCountsCurrent) {
  // Data from before the cache existed.
  ASSERT_TRUE(storage::upsert_job(storage::DatabaseFile(db),
                                  job_with("old", GenerationStatus::Succeeded, {kImage, kVideo, kVideo}))
                  .ok());
  ASSERT_TRUE(
      storage::upsert_job(storage::DatabaseFile(db), job_with("old-failed", GenerationStatus::Failed, {kImage})).ok());
  EXPECT_EQ(page_counts(), (GalleryCounts{3, 1, 2}));
  ASSERT_EQ(cache.recounts(), 1u);

  auto a = job_with("a", GenerationStatus::Succeeded, {kImage, kImage});
  auto b = job_with("b", GenerationStatus::Running, {kVideo});
  struct Step {
    const char* what;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"new succeeded job", [&] { save(a); }},
      {"new running job", [&] { save(b); }},
      {"running job succeeds",
       [&] {
         b.status = GenerationStatus::Succeeded;
         save(b);
       }},
      {"outputs replaced",
       [&] {
         a.outputs = job_with("a", GenerationStatus::Succeeded, {kImage, kVideo, kImage}).outputs;
         save(a);
       }},
      {"an output changes type",
       [&] {
         a.outputs[0].outputType = kVideo;
         save(a);
       }},
      {"saved again unchanged", [&] { save(a); }},
      {"succeeded job fails",
       [&] {
         b.status = GenerationStatus::Failed;
         save(b);
       }},
      {"failed job gains outputs",
       [&] {
         b.outputs = job_with("b", GenerationStatus::Failed, {kImage, kImage}).outputs;
         save(b);
       }},
      {"failed job succeeds again",
       [&] {
         b.status = GenerationStatus::Succeeded;
         save(b);
       }},
      {"outputs removed",
       [&] {
         a.outputs.clear();
         save(a);
       }},
      {"job saved over one written before the cache existed",
       [&] { save(job_with("old", GenerationStatus::Succeeded, {kImage})); }},
      {"succeeded job deleted",
       [&] { EXPECT_TRUE(storage::delete_job_if_finished(storage::DatabaseFile(db), "b", &cache).value()); }},
      {"running job kept",
       [&] {
         save(job_with("running", GenerationStatus::Running, {kImage}));
         EXPECT_FALSE(storage::delete_job_if_finished(storage::DatabaseFile(db), "running", &cache).value());
       }},
      {"missing job",
       [&] { EXPECT_FALSE(storage::delete_job_if_finished(storage::DatabaseFile(db), "nobody", &cache).value()); }},
      {"batch delete",
       [&] {
         save(job_with("c", GenerationStatus::Succeeded, {kVideo, kImage}));
         save(job_with("d", GenerationStatus::Cancelled, {kVideo}));
         auto result = storage::delete_jobs_if_finished(storage::DatabaseFile(db),
                                                        {"c", "running", "nobody", "c", "d", "old-failed"}, &cache);
         ASSERT_TRUE(result.ok());
         EXPECT_EQ(result.value(), (models::BatchDeleteResult{3, 3}));
       }},
      {"empty batch",
       [&] {
         EXPECT_EQ(storage::delete_jobs_if_finished(storage::DatabaseFile(db), {}, &cache).value().deletedCount, 0u);
       }},
      {"failed save",
       [&] {
         // The third of five outputs takes an id that another job's output
         // holds: the save is rolled back as a whole.
         auto doomed = job_with("doomed", GenerationStatus::Succeeded, {kImage, kImage, kImage, kVideo, kVideo});
         doomed.outputs[2].id = "old-0";
         EXPECT_FALSE(storage::upsert_job(storage::DatabaseFile(db), doomed, &cache).ok());
         auto refused = job_with("old", GenerationStatus::Succeeded, {kImage, kVideo});
         refused.outputs[1].jobId = "a";
         EXPECT_FALSE(storage::upsert_job(storage::DatabaseFile(db), refused, &cache).ok());
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.write();
    const auto expected = full_count();
    const auto known = kept();
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(*known, expected);
    EXPECT_EQ(page_counts(), expected);
  }
  EXPECT_EQ(cache.recounts(), 1u);
}

// Whatever changes the file without telling the cache (another program,
// the sqlite3 shell, a connection of this one without the cache) makes the
// next page count afresh instead of answering what it remembered.
TEST_F(GalleryCountsKept, ChangesMadeBehindTheCacheAreCountedAfresh) {
  save(job_with("a", GenerationStatus::Succeeded, {kImage, kImage, kVideo}));
  save(job_with("b", GenerationStatus::Running, {kVideo}));
  struct Step {
    const char* what;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"another connection changes a status",
       [&] { exec_sql(db, "UPDATE generation_jobs SET status = 'succeeded' WHERE id = 'b'"); }},
      {"another connection deletes an output",
       [&] { exec_sql(db, "DELETE FROM generation_outputs WHERE id = 'a-0'"); }},
      {"a save that does not report",
       [&] {
         ASSERT_TRUE(
             storage::upsert_job(storage::DatabaseFile(db), job_with("c", GenerationStatus::Succeeded, {kImage})).ok());
       }},
      {"a delete that does not report",
       [&] { ASSERT_TRUE(storage::delete_job_if_finished(storage::DatabaseFile(db), "c").value()); }},
      {"another connection's change, then a save that reports",
       [&] {
         exec_sql(db, "UPDATE generation_outputs SET output_type = 'video' WHERE id = 'a-1'");
         save(job_with("e", GenerationStatus::Succeeded, {kImage}));
       }},
      {"a change in write-ahead-log mode",
       [&] {
         exec_sql(db,
                  "PRAGMA journal_mode = WAL; UPDATE generation_outputs SET output_type = 'image' WHERE id = 'a-2'");
       }},
      {"a reported save in write-ahead-log mode",
       [&] {
         save(job_with("d", GenerationStatus::Succeeded, {kVideo, kVideo}));
       }},
      {"another change in write-ahead-log mode",
       [&] { exec_sql(db, "UPDATE generation_jobs SET status = 'failed' WHERE id = 'd'"); }},
      {"back to the rollback journal with a change",
       [&] {
         exec_sql(db, "PRAGMA journal_mode = DELETE; UPDATE generation_jobs SET status = 'succeeded' WHERE id = 'd'");
       }},
      {"a change after it", [&] { exec_sql(db, "DELETE FROM generation_jobs WHERE id = 'a'"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A page first, so that the counts are remembered when the file changes.
    EXPECT_EQ(page_counts(), full_count());
    step.write();
    EXPECT_EQ(page_counts(), full_count());
  }
  // The cache trusted nothing it could not tell was current.
  const auto known = kept();
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(*known, full_count());
}

// The counter read and the counts or writes that follow it must see one
// state of the file: once read, no other connection can commit until the
// reader's transaction ends.
TEST_F(GalleryCountsKept, TheChangeCounterIsReadUnderALockThatHoldsWritersOff) {
  save(job_with("a", GenerationStatus::Succeeded, {kImage}));
  auto reader = storage::open_connection(storage::DatabaseFile(db));
  ASSERT_TRUE(reader.ok());
  auto other = storage::SqliteConnection::open(db, storage::kOpenFlags);  // no busy timeout: fails at once
  ASSERT_TRUE(other.ok());
  {
    auto transaction = storage::SqliteTransaction::begin(reader.value());
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(storage::read_file_change_counter(reader.value()).has_value());
    auto blocked = other.value().execute_script("UPDATE generation_jobs SET status = 'failed'");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().message, "database is locked");
  }
  EXPECT_TRUE(other.value().execute_script("UPDATE generation_jobs SET status = 'failed'").ok());
  // Outside a transaction there is no lock to read it under.
  EXPECT_FALSE(storage::read_file_change_counter(reader.value()).has_value());
}

// Saves, deletions and pages at once, from several threads, with and without
// the store's write gate: whatever order they committed in, the counts that
// the gallery answers afterwards are the full count.
TEST_F(GalleryCountsKept, ConcurrentWritersLeaveTheCountsRight) {
  constexpr int kThreads = 4;
  constexpr int kJobsPerThread = 12;
  auto shared = std::make_shared<storage::GalleryCountCache>();
  platform::Runtime runtime{2};
  services::JobService jobs{storage::DatabaseFile(db), shared};
  services::GalleryService gallery{storage::DatabaseFile(db), shared};

  // One writer's part: new jobs of every status, then changes and deletions
  // of some of them. `direct` writes call the store on this thread, bypassing
  // the gates, so that SQLite alone orders them against the others.
  auto writer = [&](int t, bool direct) {
    for (int n = 0; n < kJobsPerThread; ++n) {
      const std::string id = "t" + std::to_string(t) + "-" + std::to_string(direct) + "-" + std::to_string(n);
      const GenerationStatus statuses[] = {GenerationStatus::Succeeded, GenerationStatus::Running,
                                           GenerationStatus::Failed};
      auto job = job_with(id, statuses[n % 3], {kImage, n % 2 ? kVideo : kImage});
      auto save = [&](const GenerationJob& j) {
        if (direct) return storage::upsert_job(storage::DatabaseFile(db), j, shared.get()).ok();
        return runtime.block_on(jobs.save_job(runtime.blocking(), j)).ok();
      };
      // A write that meets a lock past the busy timeout fails as a whole,
      // which the counts must survive as well as a success.
      if (!save(job)) continue;
      if (n % 4 == 1) {
        job.status = GenerationStatus::Succeeded;
        (void)save(job);
      }
      if (n % 4 == 2) {
        if (direct) {
          (void)storage::delete_job_if_finished(storage::DatabaseFile(db), id, shared.get());
        } else {
          (void)runtime.block_on(jobs.delete_job(runtime.blocking(), id));
        }
      }
      if (n % 6 == 5) {
        const std::vector<std::string> ids = {id, "t0-0-0", "t1-1-0"};
        if (direct) {
          (void)storage::delete_jobs_if_finished(storage::DatabaseFile(db), ids, shared.get());
        } else {
          (void)runtime.block_on(jobs.batch_delete_jobs(runtime.blocking(), ids));
        }
      }
    }
  };
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) (void)runtime.block_on(gallery.list_gallery_items_page(runtime.blocking(), 12, 0, std::nullopt));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) writers.emplace_back(writer, t, t % 2 == 1);
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();

  auto page = runtime.block_on(gallery.list_gallery_items_page(runtime.blocking(), 12, 0, std::nullopt));
  ASSERT_TRUE(page.ok());
  const auto expected = full_count();
  EXPECT_GT(expected.all, 0);
  EXPECT_EQ((GalleryCounts{page.value().total, page.value().imageCount, page.value().videoCount}), expected);

  // And the writes through the service keep them current from here on.
  const auto recounts = shared->recounts();
  ASSERT_TRUE(
      runtime.block_on(jobs.save_job(runtime.blocking(), job_with("last", GenerationStatus::Succeeded, {kVideo})))
          .ok());
  ASSERT_TRUE(runtime.block_on(jobs.delete_job(runtime.blocking(), "t0-0-0")).ok());
  page = runtime.block_on(gallery.list_gallery_items_page(runtime.blocking(), 12, 0, std::nullopt));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ((GalleryCounts{page.value().total, page.value().imageCount, page.value().videoCount}), full_count());
  EXPECT_EQ(shared->recounts(), recounts);
}

}  // namespace
