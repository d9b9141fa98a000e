#pragma once

#include <chrono>
#include <functional>

#include <asio/io_context.hpp>

namespace tavik::testing {

// Runs io on this thread until done() holds. Returns false instead of hanging
// when the behaviour under test is broken.
bool drive_until(asio::io_context& io, const std::function<bool()>& done,
                 std::chrono::steady_clock::duration limit = std::chrono::seconds(10));

// Waits on this thread for work done by other threads, such as runtime
// workers; false when done() still fails after `limit`.
bool eventually(const std::function<bool()>& done,
                std::chrono::steady_clock::duration limit = std::chrono::seconds(10));

}  // namespace tavik::testing
