#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "platform/async/wake_event.hpp"

namespace tavik::platform {

// Tells long-running work to stop. A token is a handle: copies share one
// state, so cancelling any copy cancels them all. Copying is cheap (one
// reference count). All member functions are thread-safe.
class CancellationToken {
 public:
  // A new token that is not cancelled.
  CancellationToken();

  // Idempotent; wakes every coroutine waiting on the token.
  void cancel();
  bool is_cancelled() const;

  // Completes once the token is cancelled, at once if it already is. The
  // coroutine resumes on its own executor.
  asio::awaitable<void> cancelled() const;

  // Fires event with WakeReason::Cancelled on cancellation (at once if
  // already cancelled) for as long as the subscription lives. For building
  // waits that combine several sources.
  WakeSubscription subscribe(std::shared_ptr<WakeEvent> event) const;

 private:
  std::shared_ptr<WakeList> waiters_;
};

}  // namespace tavik::platform
