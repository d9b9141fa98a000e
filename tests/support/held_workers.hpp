#pragma once

#include <future>

#include "platform/async/runtime.hpp"

namespace tavik::testing {

// Keeps every worker of a runtime busy until released, so that a task
// spawned meanwhile starts only after whatever the test does in between.
// Released at the latest when it goes, which must be before the runtime.
class HeldWorkers {
 public:
  // Returns once every worker is held.
  explicit HeldWorkers(platform::Runtime& runtime);
  ~HeldWorkers();

  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;

  void release();

 private:
  std::promise<void> open_;
  bool released_ = false;
};

}  // namespace tavik::testing
