#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "storage/database_file.hpp"
#include "storage/job_queries.hpp"
#include "storage/operation_gate.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using namespace std::chrono_literals;

namespace {

// Spins until `done` holds; the gate's own counters say when a waiter has
// queued, so no test step depends on how long a thread takes to get there.
template <class F>
void wait_until(F done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::yield();
  }
}

// At most `capacity` inside; the rest are let in one per place freed, in the
// order they arrived, also when others arrive while places are passed on.
TEST(OperationGate, AdmitsUpToItsCapacityAndThenFirstComeFirstServed) {
  storage::OperationGate gate(2);
  std::optional<storage::OperationGate::Permit> first(gate.enter());
  std::optional<storage::OperationGate::Permit> second(gate.enter());
  EXPECT_EQ(gate.inside(), 2u);

  std::mutex mutex;
  std::vector<int> admitted;
  std::vector<std::thread> threads;
  std::vector<std::optional<storage::OperationGate::Permit>> held(4);
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      auto permit = gate.enter();
      std::lock_guard lock(mutex);
      admitted.push_back(n);
      held[static_cast<std::size_t>(n)].emplace(std::move(permit));
    });
    wait_until([&] { return gate.waiting() == static_cast<std::size_t>(n) + 1; });
  }
  auto admitted_count = [&] {
    std::lock_guard lock(mutex);
    return admitted.size();
  };
  EXPECT_EQ(admitted_count(), 0u);

  first.reset();
  wait_until([&] { return admitted_count() == 1; });
  EXPECT_EQ(gate.waiting(), 3u);
  // Nobody overtakes the queue while it is not empty, not even with a place
  // about to be passed on.
  second.reset();
  wait_until([&] { return admitted_count() == 2; });
  for (std::size_t n = 0; n < 2; ++n) {
    {
      std::lock_guard lock(mutex);
      held[n].reset();
    }
    wait_until([&] { return admitted_count() == n + 3; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted, (std::vector<int>{0, 1, 2, 3}));
  held.clear();
  EXPECT_EQ(gate.inside(), 0u);
  EXPECT_EQ(gate.waiting(), 0u);
  EXPECT_GE(storage::database_gate().capacity(), 2u);
}

// SQLite's memory statistics are off before the store first opens a
// connection: the counter that their lock protects stays at zero.
TEST(SqliteSetUp, MemoryStatisticsAreOff) {
  tavik::testing::TempDir temp;
  ASSERT_TRUE(storage::init_database(temp.path() / "tavik.db").ok());
  ASSERT_TRUE(storage::count_jobs_by_status(temp.path() / "tavik.db").ok());
  sqlite3_int64 current = -1;
  sqlite3_int64 highest = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0), SQLITE_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(highest, 0);
}

}  // namespace
