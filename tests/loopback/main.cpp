// tavik-oculo-loopback --port P --token T
//
// Serves the embedded interface and the program's commands on
// http://127.0.0.1:P/ (P = 0 picks a free port) until SIGTERM or SIGINT. The
// first line on standard output names the address once it accepts
// connections, so a test can start it and wait for that line.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "app_setup.hpp"
#include "invoke_handler.hpp"
#include "models/service_defaults.hpp"
#include "platform/app_folders.hpp"
#include "platform/runtime.hpp"
#include "support/loopback_server.hpp"

namespace {

int usage(const char* message) {
  std::fprintf(stderr, "tavik-oculo-loopback: %s\nusage: tavik-oculo-loopback --port PORT --token TOKEN\n", message);
  return 2;
}

std::optional<unsigned> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<unsigned> port;
  std::optional<std::string> token;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("every option needs a value");
    if (arg == "--port") {
      port = parse_port(argv[++i]);
      if (!port) return usage("the port must be a number from 0 to 65535");
    } else if (arg == "--token") {
      token = argv[++i];
    } else {
      return usage("unknown option");
    }
  }
  if (!port || !token) return usage("--port and --token are both required");
  if (!tavik::loopback::is_valid_token(*token)) return usage("the token must be visible ASCII characters");

  // Blocked before any thread exists, so every thread inherits the mask and
  // only the sigwait() below ever sees these signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto runtime = std::make_unique<tavik::platform::Runtime>();
  try {
    tavik::loopback::LoopbackServer server(*runtime,
                                           tavik::platform::resolve_app_data_dir(tavik::models::kAppIdentifier),
                                           *token, &tavik::invoke_handler);
    if (auto setup = tavik::setup_app(server.app()); !setup) {
      std::fprintf(stderr, "%s\n", setup.error().c_str());
      return 1;
    }
    const auto bound = server.start(static_cast<std::uint16_t>(*port));
    std::printf("listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(bound));
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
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
