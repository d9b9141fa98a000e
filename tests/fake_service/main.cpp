// tavik-fake-service --port P
//
// Runs the fake Tavik service on 127.0.0.1:P (0 picks a free port) with its
// control endpoints until SIGTERM or SIGINT. The first line on standard
// output is "listening on http://127.0.0.1:<port>/", so that a test that
// starts the program can wait for it and learn the port.

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "support/fake_tavik_service.hpp"

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int usage(std::string_view problem) {
  std::cerr << "tavik-fake-service: " << problem << "\nusage: tavik-fake-service --port P   (0 picks a free port)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint16_t> port;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    if (arg == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      return usage("unexpected argument " + std::string(arg));
    }
    port = parse_port(*value);
    if (!port) return usage("invalid port " + std::string(*value));
  }
  if (!port) return usage("--port is required");

  // Blocked before the service starts its thread, which inherits the mask,
  // so that the signals reach only the sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    tavik::testing::FakeTavikService service(tavik::testing::FakeServiceOptions{*port, true});
    std::cout << "listening on " << service.origin() << "/" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "tavik-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
