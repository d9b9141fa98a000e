#include "storage/operation_gate.hpp"

#include <algorithm>
#include <thread>

namespace tavik::storage {

OperationGate::OperationGate(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

OperationGate::Permit OperationGate::enter() {
  std::unique_lock lock(mutex_);
  if (inside_ < capacity_ && queue_.empty()) {
    ++inside_;
    return Permit(this);
  }
  Waiter waiter;
  queue_.push_back(&waiter);
  waiter.turn.wait(lock, [&waiter] { return waiter.admitted; });
  return Permit(this);
}

void OperationGate::leave() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    --inside_;
    return;
  }
  // The place passes straight to the first in line, so nobody who arrives
  // meanwhile can take it ahead of them.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->admitted = true;
  next->turn.notify_one();
}

std::size_t OperationGate::inside() const {
  std::lock_guard lock(mutex_);
  return inside_;
}

std::size_t OperationGate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

OperationGate& database_gate() {
  static OperationGate gate(std::max(2u, std::thread::hardware_concurrency()));
  return gate;
}

}  // namespace tavik::storage
