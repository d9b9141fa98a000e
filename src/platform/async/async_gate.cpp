#include "platform/async/async_gate.hpp"

#include <utility>

namespace tavik::platform {

GatePass& GatePass::operator=(GatePass&& other) noexcept {
  if (this != &other) {
    if (gate_) gate_->leave();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

GatePass::~GatePass() {
  if (gate_) gate_->leave();
}

AsyncGate::AsyncGate(std::size_t width) : width_(width == 0 ? 1 : width), free_(width_) {}

asio::awaitable<GatePass> AsyncGate::enter() {
  std::shared_ptr<WakeEvent> turn;
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0) {
      --free_;
      co_return GatePass(shared_from_this());
    }
    turn = std::make_shared<WakeEvent>();
    waiting_.push_back(turn);
  }
  // The place is handed over by leave(): it is this waiter's from the moment
  // the event fires, so a frame destroyed while waiting (the runtime shutting
  // down) keeps it, which no longer matters then.
  (void)co_await turn->wait();
  co_return GatePass(shared_from_this());
}

void AsyncGate::leave() {
  std::shared_ptr<WakeEvent> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next->fire(WakeReason::Notified);
}

std::size_t AsyncGate::free_places() const {
  std::lock_guard lock(mutex_);
  return free_;
}

std::size_t AsyncGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace tavik::platform
