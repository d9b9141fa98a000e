#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

namespace tavik::platform {

// The time point d from now, clamped to the clock's range, so that callers
// may pass duration::max() to mean "no deadline" without overflowing.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration d);

// Suspend the calling coroutine without occupying its thread. The coroutine
// resumes on its own executor. A zero or negative duration, or a time point in
// the past, still goes through the executor once. If asio cancels the wait it
// throws std::system_error with asio::error::operation_aborted.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);
asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace tavik::platform
