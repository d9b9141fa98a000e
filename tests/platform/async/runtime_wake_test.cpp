/*
 * Tests Notification, CancellationToken and wait_for, the sources that end a suspended coroutine's
 * wait. Most tests drive one asio::io_context by hand with poll and drive_until, so the order in
 * which coroutines register, suspend and wake is fixed. The rest run on a four-worker Runtime and
 * notify or cancel from other threads, repeating rounds to catch lost wake-ups. The usual order is
 * to spawn a waiter, confirm through waiter_count that it registered, fire the source, then wait
 * with a timeout for the outcome. A notification reaches only the waiters already registered,
 * while a cancellation stays set for later waiters.
 */
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/async/cancellation_token.hpp"
#include "platform/async/notification.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/wait_any.hpp"
#include "support/polling.hpp"

namespace tavik::platform {
namespace {

using namespace std::chrono_literals;
using testing::drive_until;
using testing::eventually;

// ---------------------------------------------------------------------------
// Notification

TEST(NotificationTest, WakesEveryCurrentWaiter) {
  asio::io_context io;
  Notification notification;
  int woken = 0;
  // Both coroutines suspend on the same Notification, so a single notify_waiters call has to wake
  // two waiters.
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await notification.notified();
          ++woken;
        },
        asio::detached);
  }
  // poll runs only ready handlers and never blocks, so each coroutine reaches its wait and
  // registers, but nothing resumes them.
  io.poll();
  ASSERT_EQ(woken, 0);
  ASSERT_EQ(notification.waiter_count(), 2u);

  notification.notify_waiters();

  EXPECT_TRUE(drive_until(io, [&] { return woken == 2; }));
  // Woken waiters are removed from the list, so the count is back to zero once both have resumed.
  EXPECT_EQ(notification.waiter_count(), 0u);
}

TEST(NotificationTest, StoresNoWakeUpForLaterWaiters) {
  asio::io_context io;
  Notification notification;
  bool first_woken = false;
  bool second_woken = false;
  auto wait_then_set = [&](bool& flag) -> asio::awaitable<void> {
    co_await notification.notified();
    flag = true;
  };

  // Nobody is waiting, so this notification is lost.
  notification.notify_waiters();
  // The waiter registers during the poll below, after the lost notification, so it stays
  // suspended.
  asio::co_spawn(io, wait_then_set(first_woken), asio::detached);
  io.poll();
  EXPECT_FALSE(first_woken);

  // Wakes the first waiter only; the second one arrives afterwards.
  notification.notify_waiters();
  // co_spawn only queues this coroutine, so it has not registered when the notification above
  // fires; it registers when the io runs.
  asio::co_spawn(io, wait_then_set(second_woken), asio::detached);
  ASSERT_TRUE(drive_until(io, [&] { return first_woken; }));
  io.poll();
  EXPECT_FALSE(second_woken);
  // The one waiter left is the second coroutine, which must wait for the next notification.
  EXPECT_EQ(notification.waiter_count(), 1u);

  notification.notify_waiters();
  EXPECT_TRUE(drive_until(io, [&] { return second_woken; }));
}

// A coroutine started before the notifier must be registered by the time the
// notifier runs, even though both go through the same queue. A wait that
// suspended once before registering would miss the notification.
TEST(NotificationTest, WaitsRegisterBeforeTheirFirstSuspension) {
  // Each case pairs a name for SCOPED_TRACE with a function that starts one kind of wait on the
  // given Notification.
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(Notification&)> wait;
  };
  const std::vector<Case> cases = {
      {"notified", [](Notification& n) { return n.notified(); }},
      {"wait_for",
       [](Notification& n) -> asio::awaitable<void> {
         // The one-hour duration means only the notification can end this wait within the
         // two-second drive.
         const WakeReason reason = co_await wait_for(1h, &n, nullptr);
         EXPECT_EQ(reason, WakeReason::Notified);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Notification notification;
    bool woken = false;
    // Both coroutines are queued on the same io in spawn order, so the waiter starts before the
    // notifier runs.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await c.wait(notification);
          woken = true;
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          notification.notify_waiters();
          co_return;
        },
        asio::detached);
    // The two-second bound turns a missed notification into a failure instead of an hour-long
    // wait.
    EXPECT_TRUE(drive_until(
        io, [&] { return woken; }, 2s));
  }
}

TEST(NotificationTest, WakesWaitersOnOtherThreads) {
  constexpr int kWaiters = 32;
  constexpr int kRounds = 20;
  auto notification = std::make_shared<Notification>();
  std::atomic<int> woken{0};
  Runtime runtime(4);
  // Each round spawns 32 new waiters on four workers and reuses the same Notification.
  for (int round = 1; round <= kRounds; ++round) {
    for (int i = 0; i < kWaiters; ++i) {
      runtime.spawn([](std::shared_ptr<Notification> n, std::atomic<int>& count) -> asio::awaitable<void> {
        co_await n->notified();
        count.fetch_add(1);
      }(notification, woken));
    }
    // The test waits until every waiter has registered, because a waiter that registers after
    // notify_waiters would miss it.
    ASSERT_TRUE(eventually([&] { return notification->waiter_count() == kWaiters; }));
    notification->notify_waiters();
    // The count accumulates across rounds, so round 3 expects 3 × 32 = 96.
    ASSERT_TRUE(eventually([&] { return woken.load() == round * kWaiters; }));
  }
}

// A waiter may still be suspended when the Notification goes away; it must be
// destroyed cleanly with the io_context.
TEST(NotificationTest, WaiterMayOutliveNotification) {
  asio::io_context io;
  {
    auto notification = std::make_unique<Notification>();
    asio::co_spawn(io, notification->notified(), asio::detached);
    io.poll();
    EXPECT_EQ(notification->waiter_count(), 1u);
  }
  // The context runs again while the waiter is still suspended and its Notification has been
  // destroyed.
  io.poll();
}

// ---------------------------------------------------------------------------
// CancellationToken

TEST(CancellationTokenTest, CancelWakesWaitersOfEveryCopy) {
  asio::io_context io;
  CancellationToken token;
  CancellationToken copy = token;
  int woken = 0;
  // The token is taken by value, so each coroutine waits on its own copy.
  auto wait_on = [&](CancellationToken t) -> asio::awaitable<void> {
    co_await t.cancelled();
    ++woken;
  };
  asio::co_spawn(io, wait_on(token), asio::detached);
  asio::co_spawn(io, wait_on(copy), asio::detached);
  io.poll();
  ASSERT_EQ(woken, 0);
  EXPECT_FALSE(token.is_cancelled());

  // Cancelling through the copy is visible through the original at once, before any coroutine has
  // run.
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(drive_until(io, [&] { return woken == 2; }));

  copy.cancel();  // idempotent
  token.cancel();
  EXPECT_TRUE(token.is_cancelled());
  // A repeated cancel must not wake anyone twice, so woken stays at 2.
  io.poll();
  EXPECT_EQ(woken, 2);
}

TEST(CancellationTokenTest, AlreadyCancelledCompletesWithoutWaiting) {
  asio::io_context io;
  CancellationToken token;
  token.cancel();
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Cancellation stays set, so this wait completes during the first poll without suspending
        // for good.
        co_await token.cancelled();
        done = true;
      },
      asio::detached);
  io.poll();
  EXPECT_TRUE(done);
}

TEST(CancellationTokenTest, CopiesShareStateAndNewTokensDoNot) {
  CancellationToken a;
  CancellationToken b;
  CancellationToken assigned;
  // Copy-assignment shares the state just as copy-construction does; b was constructed separately
  // and keeps its own state.
  assigned = a;
  a.cancel();
  EXPECT_TRUE(assigned.is_cancelled());
  EXPECT_FALSE(b.is_cancelled());
}

// Cancelling races with waiters that are just registering; none may be lost.
TEST(CancellationTokenTest, CancelFromAnotherThreadWakesEveryWaiter) {
  constexpr int kWaiters = 16;
  constexpr int kRounds = 50;
  std::atomic<int> woken{0};
  Runtime runtime(4);
  for (int round = 1; round <= kRounds; ++round) {
    // A fresh token each round stops the previous round's cancellation from completing the new
    // waiters early.
    CancellationToken token;
    for (int i = 0; i < kWaiters; ++i) {
      runtime.spawn([](CancellationToken t, std::atomic<int>& count) -> asio::awaitable<void> {
        co_await t.cancelled();
        count.fetch_add(1);
      }(token, woken));
    }
    // The cancel comes right after the spawns without waiting for registration, so some waiters
    // may not have started yet; cancellation stays set, so they must finish too.
    token.cancel();
    ASSERT_TRUE(eventually([&] { return woken.load() == round * kWaiters; }));
  }
}

// ---------------------------------------------------------------------------
// wait_for

TEST(WaitForTest, ReportsWhatEndedTheWait) {
  struct Case {
    const char* name;
    std::chrono::steady_clock::duration duration;
    bool with_notification;
    bool with_token;
    bool notify_before;
    bool cancel_before;
    bool notify_after_start;
    bool cancel_after_start;
    WakeReason expected;
    // Whether the wait must be over right after it started (nullopt: timing
    // dependent, not checked).
    std::optional<bool> done_at_start;
  };
  // The largest duration stands for an unbounded wait.
  const auto forever = std::chrono::steady_clock::duration::max();
  // For example, "notification before the wait is not kept" notifies before the waiter exists, so
  // it ends with Elapsed after 5ms.
  const std::vector<Case> cases = {
      {"deadline without sources", 5ms, false, false, false, false, false, false, WakeReason::Elapsed, std::nullopt},
      {"deadline when nothing fires", 5ms, true, true, false, false, false, false, WakeReason::Elapsed, std::nullopt},
      {"notification before the wait is not kept", 5ms, true, true, true, false, false, false, WakeReason::Elapsed,
       std::nullopt},
      {"notification wakes early", 1h, true, true, false, false, true, false, WakeReason::Notified, false},
      {"cancellation wakes early", 1h, true, true, false, false, false, true, WakeReason::Cancelled, false},
      {"already cancelled, long duration", 1h, true, true, false, true, false, false, WakeReason::Cancelled, true},
      {"already cancelled wins over an elapsed duration", 0s, false, true, false, true, false, false,
       WakeReason::Cancelled, true},
      {"cancellation wins over notification", 1h, true, true, false, false, true, true, WakeReason::Cancelled, false},
      {"unbounded duration still wakes on notification", forever, true, false, false, false, true, false,
       WakeReason::Notified, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Notification notification;
    CancellationToken token;
    if (c.notify_before) notification.notify_waiters();
    if (c.cancel_before) token.cancel();

    std::optional<WakeReason> reason;
    std::chrono::steady_clock::duration waited{};
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const auto start = std::chrono::steady_clock::now();
          reason = co_await wait_for(c.duration, c.with_notification ? &notification : nullptr,
                                     c.with_token ? &token : nullptr);
          waited = std::chrono::steady_clock::now() - start;
        },
        asio::detached);
    // This poll runs the waiter up to its first suspension. Where done_at_start is set, an
    // already-cancelled wait must be over by now and an early-waking wait must still be pending.
    io.poll();
    if (c.done_at_start) {
      EXPECT_EQ(reason.has_value(), *c.done_at_start);
    }

    if (c.notify_after_start) notification.notify_waiters();
    if (c.cancel_after_start) token.cancel();
    ASSERT_TRUE(drive_until(io, [&] { return reason.has_value(); }));
    EXPECT_EQ(*reason, c.expected);
    // Only waits that elapsed are timed; they must have lasted at least the duration, for example
    // at least 5ms.
    if (*reason == WakeReason::Elapsed) {
      EXPECT_GE(waited, c.duration);
    }
    // Every way a wait can end, timeouts included, must remove it from the Notification.
    EXPECT_EQ(notification.waiter_count(), 0u);
  }
}

TEST(WaitForTest, TokenMayGoAwayWhileWaiting) {
  asio::io_context io;
  std::optional<WakeReason> reason;
  auto token = std::make_unique<CancellationToken>();
  // The copy shares the cancellation state, so cancelling through it still works after the
  // original object is destroyed.
  CancellationToken keeper = *token;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { reason = co_await wait_for(1h, nullptr, token.get()); }, asio::detached);
  io.poll();
  // This destroys the object whose address the wait was given, while the wait is still suspended.
  token.reset();
  keeper.cancel();
  ASSERT_TRUE(drive_until(io, [&] { return reason.has_value(); }));
  EXPECT_EQ(*reason, WakeReason::Cancelled);
}

// asio's own cancellation (used by parallel waits) ends the wait like any
// asio operation, and the wait unregisters itself.
TEST(WaitForTest, AsioCancellationAbortsTheWait) {
  asio::io_context io;
  Notification notification;
  asio::cancellation_signal signal;
  std::optional<std::exception_ptr> outcome;
  asio::co_spawn(io, wait_for(1h, &notification, nullptr),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, WakeReason) { outcome = e; }));
  io.poll();
  ASSERT_EQ(notification.waiter_count(), 1u);

  signal.emit(asio::cancellation_type::terminal);

  ASSERT_TRUE(drive_until(io, [&] { return outcome.has_value(); }));
  ASSERT_TRUE(*outcome);
  // An aborted wait completes with a system_error carrying operation_aborted instead of a
  // WakeReason.
  try {
    std::rethrow_exception(*outcome);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(notification.waiter_count(), 0u);
}

// Waiters resume on whichever worker; notifications and cancellations come
// from other threads at the same time. Every wait must end with one of the
// two reasons, and never be lost.
TEST(WaitForTest, ConcurrentNotifyAndCancelFromOtherThreads) {
  constexpr int kRounds = 100;
  Runtime runtime(4);
  for (int round = 0; round < kRounds; ++round) {
    auto notification = std::make_shared<Notification>();
    CancellationToken token;
    // The value -1 marks that the coroutine has not stored a result yet.
    auto result = std::make_shared<std::atomic<int>>(-1);
    runtime.spawn([](std::shared_ptr<Notification> n, CancellationToken t,
                     std::shared_ptr<std::atomic<int>> out) -> asio::awaitable<void> {
      *out = static_cast<int>(co_await wait_for(1h, n.get(), &t));
    }(notification, token, result));
    // The wait is registered first, so both threads below race against a waiter that is already in
    // place.
    ASSERT_TRUE(eventually([&] { return notification->waiter_count() == 1; }));

    std::thread notifier([&] { notification->notify_waiters(); });
    std::thread canceller([&] { token.cancel(); });
    notifier.join();
    canceller.join();

    ASSERT_TRUE(eventually([&] { return result->load() != -1; }));
    const auto reason = static_cast<WakeReason>(result->load());
    // Which source wins depends on thread timing, so either reason is accepted; the test checks
    // only that the wait ends.
    EXPECT_TRUE(reason == WakeReason::Notified || reason == WakeReason::Cancelled);
  }
}

}  // namespace
}  // namespace tavik::platform
