// tavik-fake-service --port P
//
// Runs the fake Tavik service on 127.0.0.1:P (0 picks a free port) with its
// control endpoints until SIGTERM or SIGINT. The first line on standard
// output is "listening on http://127.0.0.1:<port>/", so that a test that
// starts the program can wait for it and learn the port.

#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_tavik_service.hpp"
#include "support/test_program.hpp"

namespace {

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
    port = tavik::testing::parse_port_argument(*value);
    if (!port) return usage("invalid port " + std::string(*value));
  }
  if (!port) return usage("--port is required");

  const tavik::testing::StopSignals stop_signals;
  try {
    tavik::testing::FakeTavikService service(tavik::testing::FakeServiceOptions{*port, true});
    tavik::testing::announce_listening(service.port());
    stop_signals.wait();
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "tavik-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
