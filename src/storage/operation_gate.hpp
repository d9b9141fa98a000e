#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace tavik::storage {

// Lets at most `capacity` callers through at once and queues the rest in the
// order they arrived. Waiting blocks the calling thread, so it is meant for
// threads of the blocking-task pool. Thread-safe.
class OperationGate {
 public:
  // A place inside the gate; leaving it (destruction) admits the next
  // caller in line.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() {
      if (gate_) gate_->leave();
    }

   private:
    friend class OperationGate;
    explicit Permit(OperationGate* gate) : gate_(gate) {}
    OperationGate* gate_;
  };

  // capacity 0 is taken as 1.
  explicit OperationGate(std::size_t capacity);
  OperationGate(const OperationGate&) = delete;
  OperationGate& operator=(const OperationGate&) = delete;

  // Returns once the caller's turn has come.
  Permit enter();

  std::size_t capacity() const { return capacity_; }
  // Callers inside now, and callers waiting for their turn.
  std::size_t inside() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::condition_variable turn;
    bool admitted = false;
  };

  void leave();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t inside_ = 0;
  std::deque<Waiter*> queue_;
};

// The gate in front of every database operation of the store: about one
// operation per processor at a time. SQLite serialises writers on the file
// anyway; hundreds of connections at once only make each writer wait out
// the others, and past the busy timeout a burst of commands would fail for
// load alone. Queued here, they wait their turn instead.
OperationGate& database_gate();

}  // namespace tavik::storage
