#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

namespace tavik::platform::detail {

// A suspended coroutine's completion handler, held by a transfer until it has
// something for the coroutine. Completing it resumes the coroutine on its
// own executor, never inside the transfer's callbacks, so a resumed reader
// cannot reach back into curl while curl is calling out. Dropping it
// unfinished destroys the waiting coroutine, as Asio does with any operation
// still pending when its event loop goes away.
template <class T>
class PendingCompletion {
 public:
  PendingCompletion() = default;
  template <class Handler>
  explicit PendingCompletion(Handler handler) : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  void complete(T value) {
    std::unique_ptr<Base> impl = std::move(impl_);
    if (impl) impl->post(std::move(value));
  }

 private:
  class Base {
   public:
    virtual ~Base() = default;
    virtual void post(T value) = 0;
  };

  template <class Handler>
  class Impl final : public Base {
   public:
    explicit Impl(Handler handler)
        : handler_(std::move(handler)),
          work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

    // The work guard travels with the posted call, so that the event loop
    // counts the waiter as work until it has actually resumed.
    void post(T value) override {
      WorkExecutor target = work_;
      asio::post(target, [handler = std::move(handler_), value = std::move(value), work = std::move(work_)]() mutable {
        std::move(handler)(std::move(value));
      });
    }

   private:
    // Counts as outstanding work of the waiting side, so that its event loop
    // does not run dry while the network is busy.
    using WorkExecutor = std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                                            asio::execution::outstanding_work.tracked))>;
    Handler handler_;
    WorkExecutor work_;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace tavik::platform::detail
