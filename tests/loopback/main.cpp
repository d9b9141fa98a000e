// tavik-oculo-loopback --port P --token T
//
// Serves the embedded interface and the program's commands on
// http://127.0.0.1:P/ (P = 0 picks a free port) until SIGTERM or SIGINT. The
// first line on standard output names the address once it accepts
// connections, so a test can start it and wait for that line.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_setup.hpp"
#include "invoke_handler.hpp"
#include "models/service_defaults.hpp"
#include "platform/files/app_folders.hpp"
#include "platform/async/runtime.hpp"
#include "support/loopback_server.hpp"
#include "support/test_program.hpp"

namespace {

int usage(const char* message) {
  std::fprintf(stderr, "tavik-oculo-loopback: %s\nusage: tavik-oculo-loopback --port PORT --token TOKEN\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("every option needs a value");
    if (arg == "--port") {
      port = tavik::testing::parse_port_argument(argv[++i]);
      if (!port) return usage("the port must be a number from 0 to 65535");
    } else if (arg == "--token") {
      token = argv[++i];
    } else {
      return usage("unknown option");
    }
  }
  if (!port || !token) return usage("--port and --token are both required");
  if (!tavik::loopback::is_valid_token(*token)) return usage("the token must be visible ASCII characters");

  const tavik::testing::StopSignals stop_signals;
  auto runtime = std::make_unique<tavik::platform::Runtime>();
  try {
    tavik::loopback::LoopbackServer server(*runtime,
                                           tavik::platform::resolve_app_data_dir(tavik::models::kAppIdentifier),
                                           *token, &tavik::invoke_handler);
    tavik::manage_services(server.app());
    if (auto setup = tavik::setup_app(server.app()); !setup) {
      std::fprintf(stderr, "%s\n", setup.error().c_str());
      return 1;
    }
    tavik::testing::announce_listening(server.start(*port));
    stop_signals.wait();
    server.stop();
    // Tasks that commands left behind may still use the server's application
    // handle, so they end with the runtime before the server goes.
    runtime.reset();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavik-oculo-loopback: %s\n", error.what());
    return 1;
  }
  return 0;
}
