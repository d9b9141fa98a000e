#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/async/blocking_task_error.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// What run(f) yields on success: f's return value, or Unit when f returns void.
template <class F>
using BlockingValue = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, Unit, std::invoke_result_t<F>>;

template <class F>
using BlockingResult = Result<BlockingValue<F>, BlockingTaskError>;

namespace detail {

// A submitted function together with whoever awaits it. The pool only needs to
// run it (maybe) and then hand its outcome back.
class BlockingJob {
 public:
  virtual ~BlockingJob() = default;
  // Runs the function on the calling pool thread and keeps its outcome.
  virtual void execute() noexcept = 0;
  // Sends the outcome to the awaiting coroutine; a job that never executed
  // reports itself as cancelled.
  virtual void complete() noexcept = 0;
};

template <class F, class Handler>
class BlockingJobImpl final : public BlockingJob {
 public:
  using Outcome = BlockingResult<F>;

  BlockingJobImpl(std::uint64_t id, F f, Handler handler)
      : id_(id),
        f_(std::move(f)),
        handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  void execute() noexcept override {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::invoke(std::move(f_));
        outcome_.emplace(Unit{});
      } else {
        outcome_.emplace(std::invoke(std::move(f_)));
      }
    } catch (const std::exception& e) {
      outcome_.emplace(make_err(BlockingTaskError::panicked(id_, std::string(e.what()))));
    } catch (...) {
      outcome_.emplace(make_err(BlockingTaskError::panicked(id_, std::nullopt)));
    }
  }

  void complete() noexcept override {
    if (!outcome_) outcome_.emplace(make_err(BlockingTaskError::cancelled(id_)));
    WorkExecutor executor = std::move(*work_);
    work_.reset();
    // Never resume the coroutine on a pool thread: it belongs on its own
    // executor, and the pool thread must be free for the next function.
    asio::post(executor, [handler = std::move(handler_), outcome = std::move(*outcome_)]() mutable {
      std::move(handler)(std::move(outcome));
    });
    // Dropping `executor` here, as the very last touch of the awaiting side,
    // ends the outstanding work: until then that side's run() cannot return
    // and its execution context cannot be destroyed under this thread.
  }

 private:
  // A copy of the awaiting side's executor that counts as outstanding work,
  // so its event loop does not run dry while the function is busy here.
  using WorkExecutor = std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                                          asio::execution::outstanding_work.tracked))>;

  std::uint64_t id_;
  F f_;
  Handler handler_;
  std::optional<WorkExecutor> work_;
  std::optional<Outcome> outcome_;
};

}  // namespace detail

// Runs functions that block (file system, libraries without an asynchronous
// interface) on threads of their own, so that they never stall the event loop.
//
// Threads are started on demand up to max_threads; a thread that finishes a
// function stays for keep_alive waiting for the next one, then exits. Once
// max_threads functions are running, further ones wait in a queue.
//
// All member functions are thread-safe. Until a function's outcome has been
// handed back, the awaiting coroutine's execution context counts it as
// outstanding work, and that context must stay alive: shut the pool down
// before destroying contexts that await it (Runtime does so).
class BlockingPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 512;
  static constexpr std::chrono::steady_clock::duration kDefaultKeepAlive = std::chrono::seconds(10);

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::steady_clock::duration keep_alive = kDefaultKeepAlive);
  // Shuts down; see shutdown().
  ~BlockingPool();

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs f() on a pool thread. The awaiting coroutine is suspended meanwhile
  // (its executor stays free) and is resumed through its own executor. A
  // function that throws, or that never starts because the pool shut down,
  // yields a BlockingTaskError instead of a value. Each call takes the next
  // task id of this pool, starting at 1, when the returned awaitable is first
  // awaited.
  //
  // f must be callable once as an rvalue and must not return a reference.
  //
  // Name a capturing lambda before awaiting it, as in
  //   auto load = [path] { return read_file(path); };
  //   auto content = co_await pool.run(std::move(load));
  // GCC 12 destroys a closure (or any aggregate temporary) created inside a
  // co_await expression twice, which breaks captured strings, shared_ptrs
  // and the like.
  template <class F>
  asio::awaitable<BlockingResult<F>> run(F f) {
    static_assert(!std::is_reference_v<std::invoke_result_t<F>>,
                  "a blocking function must return a value, not a reference");
    return asio::async_initiate<decltype(asio::use_awaitable), void(BlockingResult<F>)>(
        [this](auto handler, F fn) {
          using Job = detail::BlockingJobImpl<F, decltype(handler)>;
          submit(std::make_unique<Job>(take_task_id(), std::move(fn), std::move(handler)));
        },
        asio::use_awaitable, std::move(f));
  }

  // Queued functions complete as cancelled, running ones are asked to stop
  // (stop_token()) and waited for, and functions submitted from now on
  // complete as cancelled at once. Idempotent. Must not be called from a
  // function running on this pool.
  void shutdown();

  // True once the pool has begun to shut down and refuses new work. A
  // function that works through something large in pieces asks between
  // pieces and gives up, so that the end of the program never waits for the
  // rest of its work.
  bool stopping() const { return stopping_.stop_requested(); }

  // Stop is requested once the pool shuts down. A function that can run for
  // long (decoding a large picture) checks it and ends early, so that the
  // shutdown, which waits for it, does not; whatever the function's awaiting
  // side submits after seeing the request completes as cancelled.
  std::stop_token stop_token() const { return stopping_.get_token(); }

  // Threads currently alive (running a function or idle).
  std::size_t thread_count() const;
  // Threads waiting for work.
  std::size_t idle_thread_count() const;
  std::size_t max_threads() const { return max_threads_; }

 private:
  std::uint64_t take_task_id() { return next_task_id_.fetch_add(1, std::memory_order_relaxed); }
  void submit(std::unique_ptr<detail::BlockingJob> job);
  void worker_main();
  void join_exited();

  const std::size_t max_threads_;
  const std::chrono::steady_clock::duration keep_alive_;
  std::atomic<std::uint64_t> next_task_id_{1};

  // Serialises whole shutdowns so that a second caller also returns only once
  // every thread has been joined.
  std::mutex shutdown_mutex_;

  mutable std::mutex mutex_;
  std::condition_variable work_available_;
  std::deque<std::unique_ptr<detail::BlockingJob>> queue_;
  std::unordered_map<std::thread::id, std::thread> threads_;
  // Threads that left on their own (keep-alive elapsed) and still need a join.
  std::vector<std::thread> exited_;
  std::size_t idle_ = 0;
  // Started but not yet looking at the queue; each will take a job.
  std::size_t starting_ = 0;
  bool shut_down_ = false;
  std::stop_source stopping_;
};

}  // namespace tavik::platform
