#pragma once

#include <cassert>
#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "platform/async/blocking_pool.hpp"

namespace tavik::platform {

// The program's event loop: an io_context run by a fixed set of worker
// threads, plus a pool for blocking functions. Coroutines spawned here may
// resume on any worker, so state they share needs its own synchronisation
// (or a strand).
class Runtime {
 public:
  // workers == 0 means one worker per processor.
  explicit Runtime(unsigned workers = 0);
  // Shuts the blocking pool down first (its queued functions complete as
  // cancelled, running ones are waited for, while the workers still run so
  // that the awaiting coroutines see the outcome), then stops and joins the
  // workers. Coroutines still suspended are destroyed with the io_context.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Starts task on the workers and returns at once. The task is detached:
  // an exception escaping it is dropped, because a background task must
  // never take the whole program down.
  void spawn(asio::awaitable<void> task);

  // Runs task on the workers and waits for it, returning its value or
  // rethrowing its exception. For the main thread and tests; calling it from
  // a worker would make the worker wait for itself.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    assert(!io_.get_executor().running_in_this_thread());
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    // The promise lives in the coroutine frame rather than on this stack, so
    // it cannot be destroyed while set_value() is still returning.
    asio::co_spawn(io_, forward_outcome(std::move(task), std::move(promise)), asio::detached);
    return future.get();
  }

  BlockingPool& blocking() { return blocking_; }

 private:
  template <class T>
  static asio::awaitable<void> forward_outcome(asio::awaitable<T> task, std::promise<T> promise) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise.set_value();
      } else {
        promise.set_value(co_await std::move(task));
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }

  void worker_main();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace tavik::platform
