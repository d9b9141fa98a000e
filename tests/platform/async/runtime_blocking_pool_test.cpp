/*
 * Tests BlockingTaskError's text and BlockingPool, which runs blocking functions on its own
 * threads and gives each result to the awaiting coroutine as a BlockingResult. A result holds the
 * function's value, Unit for a void function, or an error that is either a cancellation or a panic
 * from a thrown exception. Task ids count from 1 in each pool. The pool starts threads up to its
 * cap, queues beyond it, reuses idle threads and lets them exit after a keep-alive. shutdown
 * cancels queued and later tasks, raises a stop request that running functions can watch, and
 * waits for the running ones.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/blocking_pool.hpp"
#include "platform/async/blocking_task_error.hpp"
#include "support/polling.hpp"

namespace tavik::platform {
namespace {

using namespace std::chrono_literals;
using testing::drive_until;
using testing::eventually;

// Holds blocking functions until the test lets them go. The timeout only
// keeps a broken pool from hanging the test run.
class Gate {
 public:
  // Sets the flag under the lock and wakes every waiter. A wait that begins after open returns at
  // once, because the predicate is checked before blocking.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns true once opened, or false if the 10 second limit passes first.
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Awaits pool.run(f) on an io_context driven by this thread.
template <class F>
std::optional<BlockingResult<F>> run_on(BlockingPool& pool, F f) {
  // A fresh io_context per call, run on this thread, so the result comes back here.
  asio::io_context io;
  std::optional<BlockingResult<F>> out;
  // The coroutine captures f and out by reference. Both outlive io.run_for, which returns before
  // run_on does.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await pool.run(std::move(f))); }, asio::detached);
  // run() returns only once the pool has let go of the io_context, which may
  // be a moment after the coroutine got its result.
  io.run_for(10s);
  // Empty if the coroutine did not finish within the 10 seconds.
  return out;
}

// ---------------------------------------------------------------------------
// BlockingTaskError

TEST(BlockingTaskErrorTest, DescribesEachOutcomeExactly) {
  struct Case {
    const char* name;
    BlockingTaskError error;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"cancelled", BlockingTaskError::cancelled(3), "task 3 was cancelled"},
      {"not an exception", BlockingTaskError::panicked(1, std::nullopt), "task 1 panicked"},
      {"plain message", BlockingTaskError::panicked(12, "boom"), R"(task 12 panicked with message "boom")"},
      {"empty message", BlockingTaskError::panicked(2, ""), R"(task 2 panicked with message "")"},
      {"quote and newline", BlockingTaskError::panicked(1, "say \"hi\"\nbye"),
       R"(task 1 panicked with message "say \"hi\"\nbye")"},
      {"backslash", BlockingTaskError::panicked(1, "C:\\dir\\"), R"(task 1 panicked with message "C:\\dir\\")"},
      {"carriage return and tab", BlockingTaskError::panicked(1, "a\rb\tc"),
       R"(task 1 panicked with message "a\rb\tc")"},
      {"nul", BlockingTaskError::panicked(1, std::string("a\0b", 3)), R"(task 1 panicked with message "a\0b")"},
      {"other control characters in short hex", BlockingTaskError::panicked(1, "\x01|\x1b|\x7f"),
       R"(task 1 panicked with message "\u{1}|\u{1b}|\u{7f}")"},
      {"C1 control character", BlockingTaskError::panicked(1, "a\xc2\x85z"),
       R"(task 1 panicked with message "a\u{85}z")"},
      {"single quote and non-ASCII kept", BlockingTaskError::panicked(1, "it's \xc3\xa9 \xc2\xa0 \xe2\x9c\x93"),
       "task 1 panicked with message \"it's \xc3\xa9 \xc2\xa0 \xe2\x9c\x93\""},
      {"large id", BlockingTaskError::cancelled(18446744073709551615u), "task 18446744073709551615 was cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.describe(), c.expected);
  }
}

// ---------------------------------------------------------------------------
// BlockingPool

TEST(BlockingPoolTest, ReturnsTheFunctionsValue) {
  BlockingPool pool(4);

  auto number = run_on(pool, [] { return 42; });
  ASSERT_TRUE(number);
  ASSERT_TRUE(number->ok());
  EXPECT_EQ(number->value(), 42);

  auto text = run_on(pool, [] { return std::string("read from disk"); });
  ASSERT_TRUE(text && text->ok());
  EXPECT_EQ(text->value(), "read from disk");

  bool ran = false;
  auto nothing = run_on(pool, [&ran] { ran = true; });
  ASSERT_TRUE(nothing && nothing->ok());
  // A function returning void yields Unit.
  EXPECT_EQ(nothing->value(), Unit{});
  EXPECT_TRUE(ran);

  // Move-only functions and values travel without copies.
  auto owned = run_on(pool, [p = std::make_unique<int>(7)]() mutable { return std::move(p); });
  ASSERT_TRUE(owned && owned->ok());
  ASSERT_TRUE(owned->value());
  EXPECT_EQ(*owned->value(), 7);
}

TEST(BlockingPoolTest, ThrownExceptionsBecomePanics) {
  struct Case {
    const char* name;
    // A std::function<int()> gives every case the same BlockingResult type.
    std::function<int()> f;
    std::optional<std::string> message;
    std::string described;
  };
  const std::vector<Case> cases = {
      {"std::exception", []() -> int { throw std::runtime_error("boom"); }, "boom",
       R"(task 1 panicked with message "boom")"},
      {"message needing escapes", []() -> int { throw std::runtime_error("say \"hi\"\nbye"); }, "say \"hi\"\nbye",
       R"(task 1 panicked with message "say \"hi\"\nbye")"},
      {"empty message", []() -> int { throw std::logic_error(""); }, "", R"(task 1 panicked with message "")"},
      {"int", []() -> int { throw 42; }, std::nullopt, "task 1 panicked"},
      {"string that is not an exception", []() -> int { throw std::string("nope"); }, std::nullopt, "task 1 panicked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pool per case, so every throw is task 1.
    BlockingPool pool(2);
    auto result = run_on(pool, c.f);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ok());
    EXPECT_TRUE(result->error().is_panic());
    EXPECT_EQ(result->error().task_id(), 1u);
    // panic_message holds what() for a std::exception and is empty for anything else, a thrown
    // std::string included.
    EXPECT_EQ(result->error().panic_message(), c.message);
    EXPECT_EQ(result->error().describe(), c.described);
  }
}

TEST(BlockingPoolTest, TaskIdsCountPerPoolFromOne) {
  BlockingPool pool(2);
  // Every submission takes an id, whether it succeeds or not, so the third run is task 3.
  ASSERT_TRUE(run_on(pool, [] { return 1; })->ok());
  ASSERT_TRUE(run_on(pool, [] { return 2; })->ok());
  auto third = run_on(pool, []() -> int { throw std::runtime_error("third"); });
  ASSERT_TRUE(third && !third->ok());
  EXPECT_EQ(third->error().describe(), R"(task 3 panicked with message "third")");

  // A second pool starts its own count at 1.
  BlockingPool other(2);
  auto first = run_on(other, []() -> int { throw std::runtime_error("first"); });
  ASSERT_TRUE(first && !first->ok());
  EXPECT_EQ(first->error().describe(), R"(task 1 panicked with message "first")");
}

TEST(BlockingPoolTest, ShutdownCancelsQueuedTasksAndWaitsForRunningOnes) {
  Gate gate;
  std::atomic<bool> running_started{false};
  std::atomic<bool> running_finished{false};
  std::atomic<bool> queued_ran{false};
  std::optional<BlockingResult<std::function<int()>>> running_result;
  std::optional<BlockingResult<std::function<int()>>> queued_result;
  // Declared last, so that the pool's threads are joined first, before the
  // io_context they hand results to and the state they use go away.
  asio::io_context io;
  // A single thread, so the second task must queue behind the first.
  BlockingPool pool(1);

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::function<int()> blocks_until_opened = [&] {
          running_started = true;
          const bool opened = gate.wait();
          running_finished = true;
          return opened ? 1 : -1;
        };
        running_result.emplace(co_await pool.run(std::move(blocks_until_opened)));
      },
      asio::detached);
  // poll runs the coroutine until it suspends in pool.run, by which point the function has been
  // submitted.
  io.poll();
  ASSERT_TRUE(eventually([&] { return running_started.load(); }));

  // With the only thread busy, this one has to queue.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::function<int()> records_run = [&] {
          queued_ran = true;
          return 2;
        };
        queued_result.emplace(co_await pool.run(std::move(records_run)));
      },
      asio::detached);
  io.poll();

  std::atomic<bool> shutdown_returned{false};
  bool finished_when_shutdown_returned = false;
  // shutdown blocks until the running function ends, so it runs on another thread while this one
  // drives io to collect results.
  std::thread stopper([&] {
    pool.shutdown();
    finished_when_shutdown_returned = running_finished.load();
    shutdown_returned = true;
  });

  // The queued task is cancelled while the running one still blocks.
  EXPECT_TRUE(drive_until(io, [&] { return queued_result.has_value(); }));
  EXPECT_FALSE(shutdown_returned.load());
  gate.open();
  stopper.join();
  // Read right after shutdown returned, so true shows that shutdown waited for the running
  // function.
  EXPECT_TRUE(finished_when_shutdown_returned);
  ASSERT_TRUE(drive_until(io, [&] { return running_result.has_value(); }));

  ASSERT_TRUE(running_result->ok());
  EXPECT_EQ(running_result->value(), 1);
  ASSERT_TRUE(queued_result.has_value());
  ASSERT_FALSE(queued_result->ok());
  EXPECT_TRUE(queued_result->error().is_cancelled());
  // The queued task took id 2 when it was submitted, although it never ran.
  EXPECT_EQ(queued_result->error().describe(), "task 2 was cancelled");
  EXPECT_FALSE(queued_ran.load());
  EXPECT_EQ(pool.thread_count(), 0u);

  // After shutdown nothing runs any more.
  bool late_ran = false;
  // A run after shutdown is cancelled without running and still takes the next id, 3.
  auto late = run_on(pool, [&late_ran] { late_ran = true; });
  ASSERT_TRUE(late && !late->ok());
  EXPECT_EQ(late->error().describe(), "task 3 was cancelled");
  EXPECT_FALSE(late_ran);
}

// A running function that watches the pool's stop request ends when the
// pool shuts down, so the shutdown does not wait for all of its work; what
// its caller submits once it has seen the request is never run.
TEST(BlockingPoolTest, ShutdownAsksRunningFunctionsToStop) {
  std::atomic<bool> started{false};
  std::atomic<bool> follow_up_ran{false};
  std::optional<BlockingResult<std::function<bool()>>> first;
  std::optional<BlockingResult<std::function<void()>>> follow_up;
  asio::io_context io;
  BlockingPool pool(2);

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // wait_for with a stop token returns once a stop is requested. The predicate is never
        // true, so the result is true only if the stop request ended the wait.
        std::function<bool()> waits_for_stop = [&] {
          std::mutex mutex;
          std::condition_variable_any never_notified;
          std::unique_lock lock(mutex);
          started = true;
          // Only the stop request ends this wait (the limit keeps a broken
          // pool from hanging the run).
          return never_notified.wait_for(lock, pool.stop_token(), 10s, [] { return false; }) ||
                 pool.stop_token().stop_requested();
        };
        // After the first result the coroutine submits again. Shutdown has begun by then, so this
        // call is cancelled.
        first.emplace(co_await pool.run(std::move(waits_for_stop)));
        std::function<void()> records_run = [&] { follow_up_ran = true; };
        follow_up.emplace(co_await pool.run(std::move(records_run)));
      },
      asio::detached);
  io.poll();
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  EXPECT_FALSE(pool.stop_token().stop_requested());

  std::thread stopper([&] { pool.shutdown(); });
  // io is driven here while shutdown runs elsewhere. Shutdown waits for the first function, which
  // ends only through the stop request.
  const bool followed_up = drive_until(io, [&] { return follow_up.has_value(); });
  stopper.join();
  ASSERT_TRUE(followed_up);
  ASSERT_TRUE(first.has_value() && first->ok());
  EXPECT_TRUE(first->value());
  ASSERT_FALSE(follow_up->ok());
  EXPECT_TRUE(follow_up->error().is_cancelled());
  EXPECT_FALSE(follow_up_ran.load());
}

// A long function learns of the shutdown while it runs, so it can give up
// its work instead of holding the shutdown until it is done.
TEST(BlockingPoolTest, ARunningFunctionSeesTheShutdownBegin) {
  std::atomic<bool> started{false};
  std::optional<BlockingResult<std::function<bool()>>> result;
  asio::io_context io;
  BlockingPool pool(1);
  EXPECT_FALSE(pool.stopping());

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::function<bool()> works_until_stopped = [&] {
          started = true;
          // The bound only keeps a broken pool from hanging the test run.
          return eventually([&] { return pool.stopping(); });
        };
        result.emplace(co_await pool.run(std::move(works_until_stopped)));
      },
      asio::detached);
  io.poll();
  ASSERT_TRUE(eventually([&] { return started.load(); }));

  // Called on this thread, since the function returns soon after stopping() turns true. The result
  // then arrives by driving io.
  pool.shutdown();
  EXPECT_TRUE(pool.stopping());
  ASSERT_TRUE(drive_until(io, [&] { return result.has_value(); }));
  ASSERT_TRUE(result->ok());
  EXPECT_TRUE(result->value());
}

TEST(BlockingPoolTest, GrowsToTheCapAndQueuesBeyondIt) {
  // Five tasks against a cap of four: four start and the fifth queues until a thread is free.
  constexpr std::size_t kCap = 4;
  constexpr int kTasks = 5;
  Gate gate;
  std::mutex mutex;
  int running = 0;
  int peak = 0;
  int started = 0;
  std::set<std::thread::id> threads;
  int completed = 0;
  int succeeded = 0;
  asio::io_context io;
  BlockingPool pool(kCap);

  // Records the start, the peak number running at once and the thread id under the mutex, then
  // blocks on the gate.
  auto task = [&] {
    {
      std::lock_guard lock(mutex);
      ++started;
      peak = std::max(peak, ++running);
      threads.insert(std::this_thread::get_id());
    }
    const bool opened = gate.wait();
    std::lock_guard lock(mutex);
    --running;
    return opened;
  };
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto result = co_await pool.run(task);
          ++completed;
          if (result.ok() && result.value()) ++succeeded;
        },
        asio::detached);
  }
  io.poll();  // all five are submitted now

  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return started == static_cast<int>(kCap);
  }));
  // Four threads, all busy, none idle.
  EXPECT_EQ(pool.thread_count(), kCap);
  EXPECT_EQ(pool.idle_thread_count(), 0u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, static_cast<int>(kCap));  // the fifth waits in the queue
  }

  gate.open();
  ASSERT_TRUE(drive_until(io, [&] { return completed == kTasks; }));
  EXPECT_EQ(succeeded, kTasks);
  // The peak equals the cap, and the fifth task ran on one of the same four threads.
  EXPECT_EQ(peak, static_cast<int>(kCap));
  EXPECT_EQ(threads.size(), kCap);
  EXPECT_LE(pool.thread_count(), kCap);
}

TEST(BlockingPoolTest, ReusesAnIdleThread) {
  std::vector<std::thread::id> ran_on;
  bool done = false;
  asio::io_context io;
  BlockingPool pool(4);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Each run is awaited before the next is submitted. The one thread is idle each time and
        // is reused, so the pool never grows past one thread.
        for (int i = 0; i < 5; ++i) {
          auto current_thread = [] { return std::this_thread::get_id(); };
          auto id = co_await pool.run(current_thread);
          ran_on.push_back(id.value());
        }
        done = true;
      },
      asio::detached);
  ASSERT_TRUE(drive_until(io, [&] { return done; }));
  ASSERT_EQ(ran_on.size(), 5u);
  EXPECT_EQ(std::set<std::thread::id>(ran_on.begin(), ran_on.end()).size(), 1u);
  // The function runs on a pool thread, never on the thread that drives io.
  EXPECT_NE(ran_on.front(), std::this_thread::get_id());
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPoolTest, IdleThreadsExitAfterKeepAlive) {
  // A keep-alive of 20 ms for idle threads.
  BlockingPool pool(4, 20ms);
  ASSERT_TRUE(run_on(pool, [] { return 1; })->ok());
  // Once the keep-alive passes with no work, the single thread exits.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));

  // The pool starts threads again when work comes back.
  auto again = run_on(pool, [] { return 2; });
  ASSERT_TRUE(again && again->ok());
  EXPECT_EQ(again->value(), 2);
}

}  // namespace
}  // namespace tavik::platform
