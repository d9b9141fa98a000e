#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/cancellation_token.hpp"
#include "platform/async/notification.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/timer.hpp"
#include "platform/async/wait_any.hpp"
#include "support/polling.hpp"

namespace tavik::platform {
namespace {

using namespace std::chrono_literals;

// A value without a default constructor, as most results of this program are.
struct Reading {
  explicit Reading(int v) : value(v) {}
  int value;
};

TEST(RuntimeTest, BlockOnReturnsTheValue) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on([]() -> asio::awaitable<int> { co_return 7; }()), 7);

  const Reading reading = runtime.block_on([]() -> asio::awaitable<Reading> { co_return Reading(3); }());
  EXPECT_EQ(reading.value, 3);

  auto result = runtime.block_on(
      []() -> asio::awaitable<Result<int, std::string>> { co_return make_err(std::string("offline")); }());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "offline");

  bool ran = false;
  runtime.block_on([](bool& flag) -> asio::awaitable<void> {
    flag = true;
    co_return;
  }(ran));
  EXPECT_TRUE(ran);
}

TEST(RuntimeTest, BlockOnRunsOnAWorkerAndRethrows) {
  Runtime runtime(2);
  const auto caller = std::this_thread::get_id();
  const auto ran_on =
      runtime.block_on([]() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  EXPECT_NE(ran_on, caller);

  try {
    runtime.block_on([]() -> asio::awaitable<int> {
      throw std::runtime_error("device unplugged");
      co_return 0;
    }());
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "device unplugged");
  }
  EXPECT_THROW(runtime.block_on([]() -> asio::awaitable<void> {
    throw std::logic_error("void too");
    co_return;
  }()),
               std::logic_error);
}

TEST(RuntimeTest, ExceptionEscapingASpawnedTaskIsDropped) {
  Runtime runtime(1);
  CancellationToken reached;
  runtime.spawn([](CancellationToken token) -> asio::awaitable<void> {
    token.cancel();
    throw std::runtime_error("nobody catches this");
    co_return;
  }(reached));
  runtime.spawn([]() -> asio::awaitable<void> {
    throw 5;  // not even a std::exception
    co_return;
  }());

  // With one worker, everything posted before this runs first; getting here
  // means the throwing tasks ran and the worker survived them.
  runtime.block_on(reached.cancelled());
  EXPECT_EQ(runtime.block_on([]() -> asio::awaitable<int> { co_return 1; }()), 1);
}

TEST(RuntimeTest, StartsTheRequestedNumberOfWorkers) {
  Runtime defaulted;
  EXPECT_EQ(defaulted.worker_count(), std::max(1u, std::thread::hardware_concurrency()));

  // Each worker is a thread of its own: three tasks that wait for each other
  // can only all arrive if three threads run them at once.
  constexpr unsigned kWorkers = 3;
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::thread::id> threads;
  unsigned arrived = 0;
  unsigned released = 0;
  {
    Runtime runtime(kWorkers);
    EXPECT_EQ(runtime.worker_count(), kWorkers);
    for (unsigned i = 0; i < kWorkers; ++i) {
      asio::post(runtime.executor(), [&] {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++arrived;
        cv.notify_all();
        if (cv.wait_for(lock, 10s, [&] { return arrived == kWorkers; })) ++released;
        cv.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return released == kWorkers; }));
  }
  EXPECT_EQ(threads.size(), kWorkers);
}

TEST(RuntimeTest, SpawnedTasksRunToCompletion) {
  Runtime runtime(2);
  constexpr int kTasks = 50;
  auto finished = std::make_shared<std::atomic<int>>(0);
  CancellationToken all_done;
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([](std::shared_ptr<std::atomic<int>> count, CancellationToken done) -> asio::awaitable<void> {
      co_await sleep_for(1ms);
      if (count->fetch_add(1) + 1 == kTasks) done.cancel();
    }(finished, all_done));
  }
  const WakeReason reason = runtime.block_on(wait_for(10s, nullptr, &all_done));
  EXPECT_EQ(reason, WakeReason::Cancelled);
  EXPECT_EQ(finished->load(), kTasks);
}

// The point of the blocking pool: while a function blocks, the runtime's
// only worker keeps running other coroutines. Here the blocking function can
// only finish early if another coroutine runs meanwhile; had awaiting it
// blocked the worker, it would give up after its timeout and report false.
TEST(RuntimeTest, AwaitingABlockingFunctionLeavesTheWorkerFree) {
  Runtime runtime(1);
  CancellationToken started;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();

  runtime.spawn([](CancellationToken started, std::shared_ptr<std::promise<void>> release) -> asio::awaitable<void> {
    co_await started.cancelled();
    release->set_value();
  }(started, release));

  struct Observed {
    bool released_by_coroutine = false;
    std::thread::id worker_before;
    std::thread::id worker_after;
    std::thread::id blocking_thread;
  };
  const Observed observed = runtime.block_on(
      [](Runtime& rt, CancellationToken started, std::shared_future<void> released) -> asio::awaitable<Observed> {
        Observed o;
        o.worker_before = std::this_thread::get_id();
        // Named rather than written inline: see BlockingPool::run about GCC 12.
        auto wait_for_release = [&o, started, released]() mutable {
          o.blocking_thread = std::this_thread::get_id();
          started.cancel();
          return released.wait_for(10s) == std::future_status::ready;
        };
        auto result = co_await rt.blocking().run(std::move(wait_for_release));
        o.worker_after = std::this_thread::get_id();
        o.released_by_coroutine = result.ok() && result.value();
        co_return o;
      }(runtime, started, released));

  EXPECT_TRUE(observed.released_by_coroutine);
  // Resumed on its own executor (the single worker), not on the pool thread.
  EXPECT_EQ(observed.worker_after, observed.worker_before);
  EXPECT_NE(observed.blocking_thread, observed.worker_before);
}

// Destroying the runtime with coroutines suspended in every kind of wait
// must neither hang nor leak (the sanitizer build checks the latter).
TEST(RuntimeTest, DestructionReclaimsSuspendedCoroutines) {
  auto notification = std::make_shared<Notification>();
  CancellationToken never_cancelled;
  std::atomic<bool> blocking_started{false};
  std::atomic<bool> blocking_done{false};
  {
    Runtime runtime(2);
    runtime.spawn(
        [](std::shared_ptr<Notification> n) -> asio::awaitable<void> { co_await n->notified(); }(notification));
    runtime.spawn(never_cancelled.cancelled());
    runtime.spawn([](std::shared_ptr<Notification> n, CancellationToken t) -> asio::awaitable<void> {
      co_await wait_for(1h, n.get(), &t);
    }(notification, never_cancelled));
    runtime.spawn(sleep_for(1h));
    runtime.spawn([](Runtime& rt, std::atomic<bool>& started, std::atomic<bool>& done) -> asio::awaitable<void> {
      auto slow = [&started, &done] {
        started = true;
        std::this_thread::sleep_for(20ms);
        done = true;
      };
      (void)co_await rt.blocking().run(slow);
    }(runtime, blocking_started, blocking_done));
    ASSERT_TRUE(testing::eventually([&] { return notification->waiter_count() >= 2 && blocking_started; }));
  }
  // A function already handed to the pool is waited for, not abandoned.
  EXPECT_TRUE(blocking_done.load());
  EXPECT_EQ(notification->waiter_count(), 0u);
}

// ---------------------------------------------------------------------------
// Timers

TEST(TimerTest, SleepForWaitsAtLeastTheDuration) {
  Runtime runtime(1);
  const auto start = std::chrono::steady_clock::now();
  runtime.block_on(sleep_for(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(TimerTest, SleepUntilAPastTimeCompletes) {
  Runtime runtime(1);
  runtime.block_on(sleep_until(std::chrono::steady_clock::now() - 1h));
  runtime.block_on(sleep_until(std::chrono::steady_clock::time_point::min()));
  runtime.block_on(sleep_for(-1s));
  runtime.block_on(sleep_for(std::chrono::steady_clock::duration::min()));
}

TEST(TimerTest, DeadlineAfterClampsInsteadOfOverflowing) {
  using Clock = std::chrono::steady_clock;
  EXPECT_EQ(deadline_after(Clock::duration::max()), Clock::time_point::max());
  EXPECT_LE(deadline_after(Clock::duration::min()), Clock::now());
  const auto before = Clock::now();
  const auto deadline = deadline_after(1s);
  const auto after = Clock::now();
  EXPECT_GE(deadline, before + 1s);
  EXPECT_LE(deadline, after + 1s);
}

}  // namespace
}  // namespace tavik::platform
