#pragma once

#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>

#include "platform/async/wake_event.hpp"

namespace tavik::platform {

// Wakes the coroutines that are waiting at the moment of notify_waiters().
// Nothing is remembered: a coroutine that starts waiting afterwards waits for
// the next notification. This suits "something changed, look again" signals,
// where a waiter that starts later reads the current state anyway.
//
// Share it through std::shared_ptr. All member functions are thread-safe.
// Waiters may outlive the Notification; they are then never woken by it.
class Notification {
 public:
  Notification();

  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void notify_waiters();

  // Completes at the first notify_waiters() after the returned awaitable
  // starts being awaited. Registration happens before the coroutine first
  // suspends, so a notification issued after `co_await notified()` has begun
  // is never missed. The coroutine resumes on its own executor.
  asio::awaitable<void> notified();

  // Coroutines registered right now.
  std::size_t waiter_count() const;

  // Fires event with WakeReason::Notified at the next notify_waiters() while
  // the subscription lives. For building waits that combine several sources.
  WakeSubscription subscribe(std::shared_ptr<WakeEvent> event);

 private:
  // Shared with subscriptions, so that a waiter unregistering after the
  // Notification is gone touches live memory.
  std::shared_ptr<WakeList> waiters_;
};

}  // namespace tavik::platform
