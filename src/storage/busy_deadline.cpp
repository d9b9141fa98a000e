/*
 * Keeps one deadline per thread; each BusyDeadline saves the one it replaces and restores it when
 * destroyed, so nested deadlines unwind in order.
 */
#include "storage/busy_deadline.hpp"

#include <algorithm>

namespace tavik::storage {

namespace {

// The deadline of the operation running on this thread, if any.
thread_local std::optional<std::chrono::steady_clock::time_point> current_deadline;

}  // namespace

BusyDeadline::BusyDeadline(std::chrono::steady_clock::time_point deadline) : previous_(current_deadline) {
  current_deadline = deadline;
}

BusyDeadline::~BusyDeadline() { current_deadline = previous_; }

std::chrono::milliseconds BusyDeadline::remaining() {
  if (!current_deadline) return kBusyTimeout;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*current_deadline - std::chrono::steady_clock::now());
  // A deadline 1200 ms away gives 1200 ms, while one already passed gives 0 rather than a negative
  // timeout.
  return std::clamp(left, std::chrono::milliseconds(0), kBusyTimeout);
}

}  // namespace tavik::storage
