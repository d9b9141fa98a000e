/*
 * Merges sleep, notification and cancellation into one wait: a single WakeEvent carrying the
 * deadline is subscribed to whichever sources are present, so the first to fire ends the wait.
 */
#include "platform/async/wait_any.hpp"

#include <memory>
#include <optional>

#include "platform/async/timer.hpp"

namespace tavik::platform {

asio::awaitable<WakeReason> wait_for(std::chrono::steady_clock::duration d, Notification* notification,
                                     const CancellationToken* token) {
  // A copy, so the caller's token may go away while we wait.
  std::optional<CancellationToken> watched;
  if (token != nullptr) watched = *token;
  if (watched && watched->is_cancelled()) co_return WakeReason::Cancelled;

  // deadline_after clamps, so passing duration::max() leaves only the signals to end the wait.
  auto event = std::make_shared<WakeEvent>(deadline_after(d));
  // An empty WakeSubscription stands in for a null source, so every combination of nulls takes
  // this same path.
  WakeSubscription on_cancel = watched ? watched->subscribe(event) : WakeSubscription();
  WakeSubscription on_notify = notification != nullptr ? notification->subscribe(event) : WakeSubscription();

  const WakeReason reason = co_await event->wait();
  // Checked again so that cancellation wins even when the notification or the deadline woke the
  // event.
  if (watched && watched->is_cancelled()) co_return WakeReason::Cancelled;
  co_return reason;
}

}  // namespace tavik::platform
