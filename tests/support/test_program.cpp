/*
 * Parses the port argument, prints the listening line, and blocks the stop signals so that one
 * thread can take them with sigwait.
 */
#include "support/test_program.hpp"

#include <pthread.h>

#include <cstdio>

namespace tavik::testing {

std::optional<std::uint16_t> parse_port_argument(std::string_view text) {
  // Five digits at most keep value at or below 99999, far from overflow. Example: "08080" gives
  // 8080, while "65536" fails the range check below.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void announce_listening(std::uint16_t port) {
  std::printf("listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(port));
  std::fflush(stdout);
}

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void StopSignals::wait() const {
  int received = 0;
  sigwait(&signals_, &received);
}

}  // namespace tavik::testing
