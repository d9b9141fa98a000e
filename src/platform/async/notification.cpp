/*
 * Each notified() registers a fresh event in the shared WakeList and awaits it; notify_waiters()
 * fires every event registered at that moment.
 */
#include "platform/async/notification.hpp"

#include <utility>

namespace tavik::platform {

Notification::Notification() : waiters_(std::make_shared<WakeList>()) {}

void Notification::notify_waiters() { waiters_->fire_all(WakeReason::Notified); }

asio::awaitable<void> Notification::notified() {
  auto event = std::make_shared<WakeEvent>();
  // Subscribing before the first suspension is what keeps a notification sent after the await
  // began from being missed.
  auto subscription = waiters_->subscribe(event);
  co_await event->wait();
}

std::size_t Notification::waiter_count() const { return waiters_->size(); }

WakeSubscription Notification::subscribe(std::shared_ptr<WakeEvent> event) {
  return waiters_->subscribe(std::move(event));
}

}  // namespace tavik::platform
