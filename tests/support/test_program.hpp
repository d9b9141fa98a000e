#pragma once

// What the test programs (the loopback shell and the fake service) share:
// the port argument, the line that tells a starting test where they listen,
// and waiting for the signal that stops them.

#include <csignal>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::testing {

// A port number of the command line: decimal digits only, 0 to 65535.
std::optional<std::uint16_t> parse_port_argument(std::string_view text);

// Prints "listening on http://127.0.0.1:<port>/" to standard output and
// flushes it, so a test that started the program can wait for the line and
// learn the port.
void announce_listening(std::uint16_t port);

// SIGTERM and SIGINT, blocked from construction on. Made before the program
// starts any thread, so that every thread inherits the mask and only wait()
// ever sees these signals.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns once one of them has arrived.
  void wait() const;

 private:
  sigset_t signals_;
};

}  // namespace tavik::testing
