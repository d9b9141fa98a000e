/*
 * Two deadline-bounded loops for tests. drive_until runs an asio io_context on the calling thread
 * until a predicate holds. eventually only sleeps and re-checks a predicate that other threads
 * make true.
 */
#include "support/polling.hpp"

#include <thread>

namespace tavik::testing {

using namespace std::chrono_literals;

bool drive_until(asio::io_context& io, const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A context that runs out of work stops, and a stopped context runs nothing until it is
    // restarted. The 10 ms cap means the deadline is checked at least that often.
    if (io.stopped()) io.restart();
    io.run_one_for(10ms);
  }
  return true;
}

bool eventually(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace tavik::testing
