/*
 * Computes deadlines clamped to the steady clock's range and suspends coroutines on a steady_timer
 * bound to their own executor; sleep_for goes through deadline_after, so even duration::max()
 * gives a valid time point.
 */
#include "platform/async/timer.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tavik::platform {

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration d) {
  using TimePoint = std::chrono::steady_clock::time_point;
  const TimePoint now = std::chrono::steady_clock::now();
  // The headroom is checked before adding, because now + d could overflow; when it would, the
  // extreme time point is returned instead.
  if (d > d.zero() && now > TimePoint::max() - d) return TimePoint::max();
  if (d < d.zero() && now < TimePoint::min() - d) return TimePoint::min();
  return now + d;
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) { co_await sleep_until(deadline_after(d)); }

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  // The timer lives in the coroutine frame, so it goes away with that frame.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tavik::platform
