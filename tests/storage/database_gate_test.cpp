#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "services/gallery_service.hpp"
#include "services/job_service.hpp"
#include "storage/database_file.hpp"
#include "storage/database_gate.hpp"
#include "storage/job_queries.hpp"
#include "storage/sqlite_store.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/polling.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;

namespace {

template <class T>
asio::awaitable<void> count_when_done(asio::awaitable<T> operation, std::atomic<int>& done) {
  (void)co_await std::move(operation);
  ++done;
}

// While the gate is full, job and gallery calls alike wait in line without
// taking a thread of the blocking pool, and go on once places free up.
TEST(DatabaseGate, StoreCallsWaitTheirTurnWithoutAThread) {
  tavik::testing::TempDir temp;
  const auto db = temp.path() / "tavik.db";
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  platform::Runtime runtime{2};
  platform::BlockingPool& pool = runtime.blocking();
  const services::JobService jobs{storage::DatabaseFile(db)};
  const services::GalleryService gallery{storage::DatabaseFile(db)};

  platform::AsyncGate& gate = storage::database_gate();
  ASSERT_GE(gate.width(), 2u);
  std::vector<platform::GatePass> held;
  for (std::size_t i = 0; i < gate.width(); ++i) held.push_back(runtime.block_on(gate.enter()));

  std::atomic<int> done{0};
  runtime.spawn(count_when_done(
      jobs.save_job(pool, tavik::testing::sample_job("j1", models::GenerationStatus::Succeeded)), done));
  runtime.spawn(count_when_done(jobs.list_jobs_page(pool, std::nullopt, std::nullopt, std::nullopt), done));
  runtime.spawn(count_when_done(gallery.list_gallery_items_page(pool, std::nullopt, std::nullopt, std::nullopt), done));
  ASSERT_TRUE(tavik::testing::eventually([&] { return gate.waiting() == 3; }));
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_EQ(done.load(), 0);

  held.clear();
  ASSERT_TRUE(tavik::testing::eventually([&] { return done.load() == 3; }));
  EXPECT_EQ(gate.free_places(), gate.width());
  EXPECT_EQ(gate.waiting(), 0u);
  EXPECT_EQ(tavik::testing::query_value(db, "SELECT count(*) FROM generation_jobs"), "1");
}

// Writes take turns before they reach the database gate: while one write
// holds the write gate, saves and deletes wait for it, and reads go on.
TEST(DatabaseGate, WritesTakeTurnsWhileReadsGoOn) {
  tavik::testing::TempDir temp;
  const auto db = temp.path() / "tavik.db";
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  platform::Runtime runtime{2};
  platform::BlockingPool& pool = runtime.blocking();
  const services::JobService jobs{storage::DatabaseFile(db)};
  const services::GalleryService gallery{storage::DatabaseFile(db)};
  ASSERT_TRUE(
      runtime.block_on(jobs.save_job(pool, tavik::testing::sample_job("done", models::GenerationStatus::Succeeded)))
          .ok());

  platform::AsyncGate& writes = storage::database_write_gate();
  ASSERT_EQ(writes.width(), 1u);
  std::optional<platform::GatePass> held(runtime.block_on(writes.enter()));

  std::atomic<int> written{0};
  runtime.spawn(count_when_done(
      jobs.save_job(pool, tavik::testing::sample_job("j1", models::GenerationStatus::Succeeded)), written));
  runtime.spawn(count_when_done(jobs.delete_job(pool, "done"), written));
  runtime.spawn(count_when_done(jobs.batch_delete_jobs(pool, {"done"}), written));
  ASSERT_TRUE(tavik::testing::eventually([&] { return writes.waiting() == 3; }));
  EXPECT_TRUE(runtime.block_on(jobs.list_jobs_page(pool, std::nullopt, std::nullopt, std::nullopt)).ok());
  EXPECT_TRUE(runtime.block_on(jobs.get_job_stats(pool)).ok());
  EXPECT_TRUE(runtime.block_on(gallery.list_gallery_items_page(pool, std::nullopt, std::nullopt, std::nullopt)).ok());
  EXPECT_EQ(written.load(), 0);
  EXPECT_EQ(tavik::testing::query_value(db, "SELECT count(*) FROM generation_jobs"), "1");

  held.reset();
  ASSERT_TRUE(tavik::testing::eventually([&] { return written.load() == 3; }));
  EXPECT_EQ(writes.free_places(), 1u);
  EXPECT_EQ(writes.waiting(), 0u);
  EXPECT_EQ(tavik::testing::query_value(db, "SELECT id FROM generation_jobs"), "j1");
}

long long busy_timeout_of(const storage::SqliteConnection& connection) {
  sqlite3_stmt* stmt = nullptr;
  long long timeout = -1;
  if (sqlite3_prepare_v2(connection.handle(), "PRAGMA busy_timeout", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    timeout = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return timeout;
}

// Our own writes only take turns at the write gate: however long a write
// waited in that line (behind hundreds of others on a slow disk, say), its
// connections still get the whole busy timeout for a lock that another
// program holds.
TEST(DatabaseGate, TheWaitForTheWriteGateIsNotTakenFromTheBusyTimeout) {
  tavik::testing::TempDir temp;
  const auto db = temp.path() / "tavik.db";
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  platform::Runtime runtime{2};
  platform::BlockingPool& pool = runtime.blocking();
  const services::JobService jobs{storage::DatabaseFile(db)};
  ASSERT_TRUE(
      runtime.block_on(jobs.save_job(pool, tavik::testing::sample_job("done", models::GenerationStatus::Succeeded)))
          .ok());

  platform::AsyncGate& writes = storage::database_write_gate();
  std::optional<platform::GatePass> pass(runtime.block_on(writes.enter()));
  std::atomic<long long> timeout{-2};
  std::atomic<bool> deleted{false};
  auto write = [db, &timeout, &deleted]() -> Result<Unit, models::AppError> {
    auto connection = storage::open_connection(storage::DatabaseFile(db));
    if (!connection) return make_err(std::move(connection).error());
    timeout = busy_timeout_of(connection.value());
    auto outcome = storage::delete_job_if_finished(storage::DatabaseFile(db), "done");
    if (!outcome) return make_err(std::move(outcome).error());
    deleted = outcome.value();
    return Unit{};
  };
  std::atomic<int> done{0};
  runtime.spawn(count_when_done(storage::run_store_write<Unit>(pool, write), done));
  ASSERT_TRUE(tavik::testing::eventually([&] { return writes.waiting() == 1; }));
  // Time that the write spends in line, long enough to show in milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pass.reset();
  ASSERT_TRUE(tavik::testing::eventually([&] { return done.load() == 1; }));

  EXPECT_EQ(timeout.load(), 5000);
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(tavik::testing::query_value(db, "SELECT count(*) FROM generation_jobs"), "0");
}

// SQLite's memory statistics are off before the store first opens a
// connection: the counter that their lock protects stays at zero.
TEST(SqliteSetUp, MemoryStatisticsAreOff) {
  tavik::testing::TempDir temp;
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(temp.path() / "tavik.db")).ok());
  ASSERT_TRUE(storage::count_jobs_by_status(storage::DatabaseFile(temp.path() / "tavik.db")).ok());
  sqlite3_int64 current = -1;
  sqlite3_int64 highest = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0), SQLITE_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(highest, 0);
}

}  // namespace
