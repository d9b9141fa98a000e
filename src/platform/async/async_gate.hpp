#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>

#include "platform/async/wake_event.hpp"

namespace tavik::platform {

class AsyncGate;

// A place taken in an AsyncGate; leaving (destruction) hands it to the next
// waiter or frees it.
class [[nodiscard]] GatePass {
 public:
  GatePass() = default;
  explicit GatePass(std::shared_ptr<AsyncGate> gate) : gate_(std::move(gate)) {}
  GatePass(GatePass&&) noexcept = default;
  GatePass& operator=(GatePass&& other) noexcept;
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  ~GatePass();

 private:
  std::shared_ptr<AsyncGate> gate_;
};

// Lets at most `width` coroutines through at a time; the others wait, in the
// order they came, without occupying a thread. Used to keep work that needs
// a thread of the blocking pool each (database operations) from starting a
// thread per caller when many callers arrive together. A waiter destroyed
// with its runtime gives up its turn, so one gate may serve several
// runtimes. Thread-safe; share it through std::shared_ptr.
class AsyncGate : public std::enable_shared_from_this<AsyncGate> {
 public:
  explicit AsyncGate(std::size_t width);

  AsyncGate(const AsyncGate&) = delete;
  AsyncGate& operator=(const AsyncGate&) = delete;

  // Completes once a place is free; the place is held until the pass goes.
  asio::awaitable<GatePass> enter();

  std::size_t width() const { return width_; }
  // Places free right now, and coroutines waiting for one.
  std::size_t free_places() const;
  std::size_t waiting() const;

 private:
  friend class GatePass;
  void leave();
  // A waiter that goes away: out of the line, or, when its turn had come,
  // its place handed on.
  void abandon(const std::shared_ptr<WakeEvent>& turn);

  const std::size_t width_;
  mutable std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<WakeEvent>> waiting_;
};

}  // namespace tavik::platform
