#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "platform/async/cancellation_token.hpp"
#include "platform/async/notification.hpp"
#include "platform/async/wake_event.hpp"

namespace tavik::platform {

// Sleeps for d, waking early when notification is notified or token is
// cancelled; either may be null. Made for polling loops that must react at
// once to a changed setting or to shutdown.
//
// - A token cancelled before the call gives Cancelled without suspending.
// - Registration with both happens before the coroutine first suspends, so a
//   notify_waiters() or cancel() issued after the wait has begun is never
//   missed.
// - Cancellation wins: if the token is cancelled by the time the coroutine
//   resumes, the result is Cancelled whatever woke it.
//
// The pointed-to objects need only be alive when the wait starts. The
// coroutine resumes on its own executor.
asio::awaitable<WakeReason> wait_for(std::chrono::steady_clock::duration d, Notification* notification,
                                     const CancellationToken* token);

}  // namespace tavik::platform
