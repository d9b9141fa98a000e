#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace tavik::platform {

// Why a waiting coroutine was woken.
enum class WakeReason {
  // Its deadline passed.
  Elapsed,
  // A Notification it waited on was notified.
  Notified,
  // A CancellationToken it watched was cancelled.
  Cancelled,
};

// A one-shot wake-up for a single waiting coroutine that any number of
// sources (timers, notifications, cancellation) may race to fire from any
// thread; the first one to fire decides the reason.
//
// The waiter parks in an asio timer that expires at the deadline, and firing
// cancels that timer. Parking in an I/O object rather than keeping the
// coroutine's handler here means a waiter that is never woken is still owned
// by its io_context, which destroys it cleanly on shutdown.
class WakeEvent {
 public:
  explicit WakeEvent(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Returns whether this call fired the event; later calls change nothing.
  bool fire(WakeReason reason);
  bool fired() const;

  // Completes once the event fires, or with Elapsed at the deadline; at once
  // if it fired already. Awaited at most once. The caller keeps the event
  // alive until the wait completes. If asio cancels the wait (for example
  // because a parallel wait finished first), it throws std::system_error with
  // asio::error::operation_aborted, like asio's own operations.
  asio::awaitable<WakeReason> wait();

 private:
  const std::chrono::steady_clock::time_point deadline_;
  mutable std::mutex mutex_;
  std::optional<WakeReason> reason_;
  // The timer the waiter is parked in; only touched with mutex_ held, which
  // is what makes cancelling it from another thread safe.
  asio::steady_timer* parked_ = nullptr;
};

class WakeList;

// Keeps an event registered with a WakeList; unregisters on destruction.
class [[nodiscard]] WakeSubscription {
 public:
  WakeSubscription() = default;
  WakeSubscription(std::shared_ptr<WakeList> list, std::uint64_t id);
  ~WakeSubscription();

  WakeSubscription(WakeSubscription&& other) noexcept;
  WakeSubscription& operator=(WakeSubscription&& other) noexcept;
  WakeSubscription(const WakeSubscription&) = delete;
  WakeSubscription& operator=(const WakeSubscription&) = delete;

  void reset();

 private:
  std::shared_ptr<WakeList> list_;
  std::uint64_t id_ = 0;
};

// The events of the coroutines currently waiting on one source of wake-ups.
// Thread-safe. Events are fired outside the list's lock, so firing never
// nests locks.
class WakeList : public std::enable_shared_from_this<WakeList> {
 public:
  // Registers event until the subscription ends. On a closed list the event
  // is fired at once with the closing reason instead.
  WakeSubscription subscribe(std::shared_ptr<WakeEvent> event);

  // Fires the events registered right now and forgets them; later
  // subscribers are not affected.
  void fire_all(WakeReason reason);

  // Fires the events registered now and every event subscribed from now on.
  // Returns false if the list was closed already.
  bool close(WakeReason reason);
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  std::size_t size() const;

 private:
  friend class WakeSubscription;
  void remove(std::uint64_t id);

  mutable std::mutex mutex_;
  std::atomic<bool> closed_{false};
  WakeReason close_reason_ = WakeReason::Cancelled;
  std::uint64_t next_id_ = 1;
  // Ordered by id, so waiters are woken in the order they arrived.
  std::map<std::uint64_t, std::shared_ptr<WakeEvent>> events_;
};

}  // namespace tavik::platform
