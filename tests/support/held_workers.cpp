#include "support/held_workers.hpp"

#include <latch>
#include <memory>

namespace tavik::testing {

namespace {

// Blocks the worker that runs it: a held worker takes no other task.
asio::awaitable<void> hold_until_opened(std::shared_future<void> opened, std::shared_ptr<std::latch> entered) {
  entered->count_down();
  opened.wait();
  co_return;
}

}  // namespace

HeldWorkers::HeldWorkers(platform::Runtime& runtime) {
  const std::shared_future<void> opened = open_.get_future().share();
  auto entered = std::make_shared<std::latch>(runtime.worker_count());
  for (unsigned i = 0; i < runtime.worker_count(); ++i) runtime.spawn(hold_until_opened(opened, entered));
  entered->wait();
}

HeldWorkers::~HeldWorkers() { release(); }

void HeldWorkers::release() {
  if (released_) return;
  released_ = true;
  open_.set_value();
}

}  // namespace tavik::testing
