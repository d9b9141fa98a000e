#include "platform/async/async_gate.hpp"

#include <algorithm>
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
    if (free_ > 0 && waiting_.empty()) {
      --free_;
      co_return GatePass(shared_from_this());
    }
    turn = std::make_shared<WakeEvent>();
    waiting_.push_back(turn);
  }
  // A frame destroyed while it waits (its runtime ending) must not take a
  // place with it: the gate may be shared by every runtime of the process,
  // and each place lost would narrow it for good.
  struct Abandon {
    AsyncGate& gate;
    const std::shared_ptr<WakeEvent>& turn;
    bool admitted = false;
    ~Abandon() {
      if (!admitted) gate.abandon(turn);
    }
  } abandon{*this, turn};
  (void)co_await turn->wait();
  abandon.admitted = true;
  co_return GatePass(shared_from_this());
}

void AsyncGate::abandon(const std::shared_ptr<WakeEvent>& turn) {
  {
    std::lock_guard lock(mutex_);
    auto queued = std::find(waiting_.begin(), waiting_.end(), turn);
    if (queued != waiting_.end()) {
      waiting_.erase(queued);
      return;
    }
  }
  // Already handed the place: pass it on.
  leave();
}

void AsyncGate::leave() {
  std::shared_ptr<WakeEvent> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    // The place passes straight to the first in line, so nobody who arrives
    // meanwhile can take it ahead of them.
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
