#include "platform/async/blocking_pool.hpp"

#include <algorithm>
#include <cassert>
#include <system_error>

namespace tavik::platform {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::steady_clock::duration keep_alive)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(std::unique_ptr<detail::BlockingJob> job) {
  join_exited();

  std::unique_lock lock(mutex_);
  if (shut_down_) {
    lock.unlock();
    job->complete();
    return;
  }
  queue_.push_back(std::move(job));

  // Every queued job needs a thread that is going to look at the queue: an
  // idle one, one still starting, or, at the cap, one that finishes later.
  if (queue_.size() > idle_ + starting_ && threads_.size() < max_threads_) {
    try {
      std::thread thread([this] { worker_main(); });
      ++starting_;
      const auto id = thread.get_id();
      threads_.emplace(id, std::move(thread));
    } catch (const std::system_error&) {
      // Out of threads. Busy threads pick the job up later; with none at all
      // it would wait forever, so give it back instead.
      if (threads_.empty()) {
        auto orphan = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        orphan->complete();
        return;
      }
    }
  }
  lock.unlock();
  work_available_.notify_one();
}

void BlockingPool::worker_main() {
  std::unique_lock lock(mutex_);
  --starting_;
  bool counted_idle = false;
  for (;;) {
    if (!queue_.empty()) {
      if (counted_idle) {
        --idle_;
        counted_idle = false;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job->execute();
      lock.lock();
      // Become available before the result is handed back: a coroutine that
      // submits its next function as soon as it resumes then reuses this
      // thread instead of starting another.
      ++idle_;
      counted_idle = true;
      lock.unlock();
      job->complete();
      job.reset();
      lock.lock();
      continue;
    }
    if (shut_down_) break;
    if (!counted_idle) {
      ++idle_;
      counted_idle = true;
    }
    const bool woken = work_available_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || shut_down_; });
    if (!woken) break;  // idle for the whole keep-alive
  }
  if (counted_idle) --idle_;

  // During shutdown the thread objects have already been taken for joining.
  auto self = threads_.extract(std::this_thread::get_id());
  if (!self.empty()) exited_.push_back(std::move(self.mapped()));
}

void BlockingPool::join_exited() {
  std::vector<std::thread> exited;
  {
    std::lock_guard lock(mutex_);
    exited.swap(exited_);
  }
  // These threads have left worker_main already; joining only waits for the
  // last few instructions of the thread.
  for (auto& thread : exited) thread.join();
}

void BlockingPool::shutdown() {
  std::lock_guard serial(shutdown_mutex_);
  std::deque<std::unique_ptr<detail::BlockingJob>> never_started;
  std::vector<std::thread> to_join;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    never_started.swap(queue_);
    to_join.reserve(threads_.size() + exited_.size());
    for (auto& entry : threads_) to_join.push_back(std::move(entry.second));
    threads_.clear();
    for (auto& thread : exited_) to_join.push_back(std::move(thread));
    exited_.clear();
  }
  // Only once the pool refuses new work: a function that ends early on the
  // request hands back a failure, and its caller must not get anything more
  // (a save of that failure, say) run here on the way out.
  stopping_.request_stop();
  work_available_.notify_all();

  for (auto& job : never_started) job->complete();
  never_started.clear();

  for (auto& thread : to_join) {
    // A function that shuts down its own pool would wait for itself forever.
    assert(thread.get_id() != std::this_thread::get_id());
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::idle_thread_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace tavik::platform
