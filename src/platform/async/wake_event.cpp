/*
 * WakeEvent lets one coroutine wait for whichever wake-up source comes first. fire() records the
 * first reason under the mutex and cancels the timer the waiter is parked in. wait() parks in a
 * steady_timer set to the deadline; when it resumes, it returns the recorded reason, or Elapsed if
 * the timer simply expired. WakeList maps growing ids to shared events. A WakeSubscription removes
 * its id when it ends, and fire_all and close take the whole map out under the lock and fire the
 * events after releasing it.
 */
#include "platform/async/wake_event.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>
#include <utility>
#include <vector>

namespace tavik::platform {

WakeEvent::WakeEvent(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

bool WakeEvent::fire(WakeReason reason) {
  std::lock_guard lock(mutex_);
  // A second fire leaves the first reason in place and returns false, so a late timer or
  // notification never overwrites it.
  if (reason_) return false;
  reason_ = reason;
  // Cancelling completes the parked async_wait with operation_aborted; wait then finds reason_ set
  // and returns it instead of throwing.
  if (parked_ != nullptr) parked_->cancel();
  return true;
}

bool WakeEvent::fired() const {
  std::lock_guard lock(mutex_);
  return reason_.has_value();
}

asio::awaitable<WakeReason> WakeEvent::wait() {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline_);

  // Runs before the timer is destroyed, also when the io_context destroys
  // this frame without ever resuming it, so fire() can never reach a dead
  // timer.
  struct Unpark {
    WakeEvent& event;
    ~Unpark() {
      std::lock_guard lock(event.mutex_);
      event.parked_ = nullptr;
    }
  } unpark{*this};

  // Checking the flag and parking happen under one lock, so a fire() from
  // another thread either sees the parked timer or is seen here.
  auto park = [this, &timer](auto handler) {
    std::lock_guard lock(mutex_);
    if (reason_) {
      // Posting keeps the completion from running inside async_initiate while mutex_ is held; the
      // empty error code makes wait read reason_.
      auto executor = asio::get_associated_executor(handler, timer.get_executor());
      asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(std::error_code()); });
      return;
    }
    parked_ = &timer;
    timer.async_wait(std::move(handler));
  };
  // redirect_error stores the timer's error in ec instead of throwing, so a cancel from fire() and
  // a cancel from asio both arrive here and are told apart by reason_.
  std::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(std::error_code)>(std::move(park), token);

  std::lock_guard lock(mutex_);
  parked_ = nullptr;
  // If the timer expired, ec is empty and reason_ is unset, so Elapsed is recorded and any later
  // fire() returns false.
  if (!reason_) {
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    reason_ = WakeReason::Elapsed;
  }
  co_return *reason_;
}

WakeSubscription::WakeSubscription(std::shared_ptr<WakeList> list, std::uint64_t id)
    : list_(std::move(list)), id_(id) {}

WakeSubscription::~WakeSubscription() { reset(); }

WakeSubscription::WakeSubscription(WakeSubscription&& other) noexcept
    : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}

WakeSubscription& WakeSubscription::operator=(WakeSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    list_ = std::move(other.list_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

// A moved-from or default subscription has no list and does nothing; an id that fire_all or close
// already took away is simply not found by remove.
void WakeSubscription::reset() {
  if (list_) list_->remove(id_);
  list_.reset();
  id_ = 0;
}

WakeSubscription WakeList::subscribe(std::shared_ptr<WakeEvent> event) {
  std::unique_lock lock(mutex_);
  if (closed_.load(std::memory_order_relaxed)) {
    const WakeReason reason = close_reason_;
    lock.unlock();
    // The event is fired after unlocking so that its mutex is never taken inside the list's mutex;
    // the empty subscription has nothing to remove.
    event->fire(reason);
    return WakeSubscription();
  }
  // Ids start at 1 and only grow, so an id of 0 never names a registered event.
  const std::uint64_t id = next_id_++;
  events_.emplace(id, std::move(event));
  return WakeSubscription(shared_from_this(), id);
}

void WakeList::remove(std::uint64_t id) {
  std::shared_ptr<WakeEvent> removed;
  std::lock_guard lock(mutex_);
  auto it = events_.find(id);
  if (it == events_.end()) return;
  // Released after the lock: dropping the last reference must not run a
  // destructor while we hold it.
  removed = std::move(it->second);
  events_.erase(it);
}

void WakeList::fire_all(WakeReason reason) {
  std::map<std::uint64_t, std::shared_ptr<WakeEvent>> current;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves events_ empty, so later subscribers go into the fresh map and not this
    // batch; the taken events are released when current goes out of scope, after the lock.
    current.swap(events_);
  }
  for (auto& entry : current) entry.second->fire(reason);
}

bool WakeList::close(WakeReason reason) {
  std::map<std::uint64_t, std::shared_ptr<WakeEvent>> current;
  {
    std::lock_guard lock(mutex_);
    // Only the first close counts; its reason is kept for every later subscriber.
    if (closed_.load(std::memory_order_relaxed)) return false;
    close_reason_ = reason;
    closed_.store(true, std::memory_order_release);
    current.swap(events_);
  }
  for (auto& entry : current) entry.second->fire(reason);
  return true;
}

std::size_t WakeList::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace tavik::platform
