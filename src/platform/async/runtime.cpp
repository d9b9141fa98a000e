#include "platform/async/runtime.hpp"

namespace tavik::platform {

namespace {

unsigned default_worker_count() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

}  // namespace

Runtime::Runtime(unsigned workers) : keep_running_(asio::make_work_guard(io_)) {
  const unsigned count = workers == 0 ? default_worker_count() : workers;
  workers_.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { worker_main(); });
  } catch (...) {
    io_.stop();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

Runtime::~Runtime() {
  blocking_.shutdown();
  keep_running_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
}

asio::any_io_executor Runtime::executor() { return io_.get_executor(); }

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](const std::exception_ptr&) {
    // Deliberately dropped; see the declaration.
  });
}

void Runtime::worker_main() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      // Only a completion handler outside any coroutine can throw out of
      // run(); losing a worker to it would slowly starve the program, so the
      // worker goes back to running the io_context.
    }
  }
}

}  // namespace tavik::platform
