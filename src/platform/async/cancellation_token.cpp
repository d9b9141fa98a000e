/*
 * Every copy of a token shares one WakeList: cancel() closes it with Cancelled, waking all
 * subscribers, and is_cancelled() reads whether it is closed.
 */
#include "platform/async/cancellation_token.hpp"

#include <utility>

namespace tavik::platform {

CancellationToken::CancellationToken() : waiters_(std::make_shared<WakeList>()) {}

void CancellationToken::cancel() { waiters_->close(WakeReason::Cancelled); }

bool CancellationToken::is_cancelled() const { return waiters_->closed(); }

asio::awaitable<void> CancellationToken::cancelled() const {
  // An already cancelled token returns here without allocating an event.
  if (is_cancelled()) co_return;
  auto event = std::make_shared<WakeEvent>();
  // Kept in the frame for the whole wait; a cancel landing between the check above and here still
  // fires the event, because subscribing to a cancelled token fires at once.
  auto subscription = waiters_->subscribe(event);
  co_await event->wait();
}

WakeSubscription CancellationToken::subscribe(std::shared_ptr<WakeEvent> event) const {
  return waiters_->subscribe(std::move(event));
}

}  // namespace tavik::platform
