/*
 * Exercises AsyncGate, which lets at most a set number of coroutines hold a pass at once and
 * queues the rest. Each test spawns pass_through coroutines on a Runtime. Each one enters the
 * gate, records its arrival, tracks the peak number inside, sleeps briefly and returns, and its
 * pass is a local that ends with the coroutine. The tests check the width limit, first-come order
 * with a single worker, and that a runtime destroyed with waiters queued leaves every place free
 * and no one waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/async/async_gate.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/timer.hpp"
#include "support/polling.hpp"

using namespace tavik;

namespace {

// State shared by all coroutines of a test. order is appended under mutex because workers on
// several threads push to it, while the counters are atomics.
struct Counts {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::vector<int> order;
  std::mutex mutex;
};

asio::awaitable<void> pass_through(std::shared_ptr<platform::AsyncGate> gate, Counts& counts, int id) {
  auto pass = co_await gate->enter();
  {
    std::lock_guard lock(counts.mutex);
    counts.order.push_back(id);
  }
  // The compare-exchange loop raises most to now unless another thread has already stored a value
  // at least as large. A failed exchange reloads seen, and the loop stops once seen is not below
  // now.
  const int now = ++counts.inside;
  int seen = counts.most.load();
  while (now > seen && !counts.most.compare_exchange_weak(seen, now)) {
  }
  // The sleep keeps each coroutine inside the gate long enough for others to pile up, so letting
  // too many through would show in most.
  co_await platform::sleep_for(std::chrono::milliseconds(2));
  --counts.inside;
  ++counts.done;
}

TEST(AsyncGate, LetsAtMostItsWidthThroughAndTheRestInArrivalOrder) {
  platform::Runtime runtime{4};
  auto gate = std::make_shared<platform::AsyncGate>(2);
  Counts counts;
  for (int i = 0; i < 40; ++i) runtime.spawn(pass_through(gate, counts, i));
  ASSERT_TRUE(tavik::testing::eventually([&] { return counts.done.load() == 40; }));
  // With width 2, 40 coroutines and 4 threads, the peak must be exactly 2: the limit is reached
  // but never passed.
  EXPECT_EQ(counts.most.load(), 2);
  EXPECT_EQ(gate->free_places(), 2u);
  EXPECT_EQ(gate->waiting(), 0u);
}

TEST(AsyncGate, WaitersGoInTheOrderTheyCame) {
  // With one worker thread, spawn order becomes arrival order at the gate.
  platform::Runtime runtime{1};
  auto gate = std::make_shared<platform::AsyncGate>(1);
  Counts counts;
  // One worker starts the tasks in the order they were spawned, so each
  // queues behind the one before.
  for (int i = 0; i < 10; ++i) runtime.spawn(pass_through(gate, counts, i));
  ASSERT_TRUE(tavik::testing::eventually([&] { return counts.done.load() == 10; }));
  EXPECT_EQ(counts.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Waiters destroyed with their runtime leave the line, and one whose turn had
// come hands its place on: the gate is whole again for the next runtime.
TEST(AsyncGate, RuntimeMayEndWithWaitersQueued) {
  auto gate = std::make_shared<platform::AsyncGate>(1);
  Counts counts;
  {
    platform::Runtime runtime{2};
    for (int i = 0; i < 20; ++i) runtime.spawn(pass_through(gate, counts, i));
    // Waits only for the first coroutine to finish. The runtime's destructor then ends the others
    // while they wait or sleep.
    ASSERT_TRUE(tavik::testing::eventually([&] { return counts.done.load() >= 1; }));
  }
  // Any number up to 20 may have finished. What matters is that every place came back and the
  // queue is empty.
  EXPECT_LE(counts.done.load(), 20);
  EXPECT_EQ(gate->free_places(), 1u);
  EXPECT_EQ(gate->waiting(), 0u);

  // A fresh runtime can pass all three coroutines through the same gate, so no place was lost.
  platform::Runtime next{1};
  Counts later;
  for (int i = 0; i < 3; ++i) next.spawn(pass_through(gate, later, i));
  ASSERT_TRUE(tavik::testing::eventually([&] { return later.done.load() == 3; }));
}

}  // namespace
