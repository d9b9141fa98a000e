// tavik-oculo-loopback --port P --token T
//
// Serves the embedded interface and the program's commands on
// http://127.0.0.1:P/ (P = 0 picks a free port) until SIGTERM or SIGINT. The
// first line on standard output names the address once it accepts
// connections, so a test can start it and wait for that line.
//
// The shell's plug-in commands run behind the program's own permission
// checker over stand-ins: the file dialog answers what a test set, and the
// opener, window and process operations only record their calls. Test-only
// control routes (with the token, like the calls):
//
//   POST /__test/dialog-answer   body: null (cancel) or a list of paths
//   GET  /__test/shell-calls     [{"operation": "opener.open_url", "argument": ...}, ...]
//   POST /__test/shell-calls     forgets the recorded calls
//   GET  /__test/startup-recovery  {"finished": bool}: whether set-up's
//                                  recovery of the jobs an earlier run left
//                                  has taken them up, so that a test writing
//                                  jobs straight into the store can wait for
//                                  it instead of racing it
// Like the desktop program, it takes the data folder's lock first: a start on
// a folder that another program holds says so on standard error and ends
// with status 0; a folder that cannot be made or locked ends it with the
// reason on standard error and status 1.
// The test-only command "loopback_seed_jobs" puts jobs straight into the
// store (seed_jobs.hpp).
// Test-only environment variables (the desktop program reads none of them),
// each a whole number of milliseconds above 0:
//   TAVIK_LOOPBACK_REQUEST_TIMEOUT_MS   in place of the 60 s limit of a service request
//   TAVIK_LOOPBACK_DOWNLOAD_TIMEOUT_MS  in place of the 600 s limit of an output download
//   TAVIK_LOOPBACK_POLL_SECOND_MS       the length of one second of the polling interval
// Messages keep naming the real limits.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_config.hpp"
#include "app_setup.hpp"
#include "data_folder_lock.hpp"
#include "invoke_handler.hpp"
#include "models/service_defaults.hpp"
#include "platform/async/runtime.hpp"
#include "platform/files/app_folders.hpp"
#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/shell/shell_plugins.hpp"
#include "seed_jobs.hpp"
#include "services/generation_context.hpp"
#include "services/job_recovery_service.hpp"
#include "services/output_file_scope.hpp"
#include "services/run_seams.hpp"
#include "support/loopback_server.hpp"
#include "support/shell_stand_ins.hpp"
#include "support/test_program.hpp"

namespace {

// The same plug-in table and checker as the desktop window, over stand-ins.
void install_shell_plugins(tavik::loopback::LoopbackServer& server, tavik::testing::ShellStandIns& stand_ins) {
  const auto shell = tavik::shell_description(tavik::build_application_context(tavik::platform::embedded_assets()));
  tavik::platform::register_shell_plugins(server.plugins(), stand_ins.backends(&tavik::services::check_output_file),
                                          shell.access);
  server.plugins().restrict_to(shell.access, {shell.window.label, tavik::platform::ExecutionContext::Local});
  server.add_control("dialog-answer", [&stand_ins](std::string_view method, const std::string& body) {
    auto answer = tavik::json::parse_text(body);
    if (method != "POST" || !answer || !(answer->is_null() || answer->is_array())) {
      return std::pair<int, std::string>{400, "\"post null or a list of paths\""};
    }
    stand_ins.set_dialog_answer(std::move(answer).value());
    return std::pair<int, std::string>{200, "null"};
  });
  server.add_control("shell-calls", [&stand_ins](std::string_view method, const std::string&) {
    if (method == "POST") {
      stand_ins.forget_calls();
      return std::pair<int, std::string>{200, "null"};
    }
    return std::pair<int, std::string>{200, tavik::json::to_compact_text(stand_ins.calls())};
  });
}

void add_recovery_control(tavik::loopback::LoopbackServer& server) {
  auto recovery = server.app().state().try_get<tavik::services::StartupRecovery>();
  server.add_control("startup-recovery", [recovery](std::string_view method, const std::string&) {
    if (method != "GET") return std::pair<int, std::string>{405, "\"get only\""};
    tavik::json::Value answer = tavik::json::Value::object();
    answer["finished"] = recovery && recovery->finished();
    return std::pair<int, std::string>{200, tavik::json::to_compact_text(answer)};
  });
}

int usage(const char* message) {
  std::fprintf(stderr, "tavik-oculo-loopback: %s\nusage: tavik-oculo-loopback --port PORT --token TOKEN\n", message);
  return 2;
}

// The variable's value when it is set to a whole number above 0.
std::optional<std::chrono::milliseconds> milliseconds_from_env(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  const std::string_view view(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value <= 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

// Registers the shortened limits before set-up, so every run and loop of
// this process applies them.
void register_test_limits(tavik::platform::AppHandle& app) {
  tavik::services::GenerationLimits limits;
  if (auto request = milliseconds_from_env("TAVIK_LOOPBACK_REQUEST_TIMEOUT_MS")) limits.api.request_timeout = *request;
  if (auto download = milliseconds_from_env("TAVIK_LOOPBACK_DOWNLOAD_TIMEOUT_MS")) limits.download_timeout = *download;
  (void)app.state().manage(std::make_shared<tavik::services::GenerationLimits>(limits));
  if (auto second = milliseconds_from_env("TAVIK_LOOPBACK_POLL_SECOND_MS")) {
    (void)app.state().manage(
        std::make_shared<tavik::services::AutoSyncTiming>(tavik::services::AutoSyncTiming{*second}));
  }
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

  // As the desktop program does, before anything touches the folder; held
  // until the process ends.
  const auto folder = tavik::platform::resolve_app_data_dir(tavik::models::kAppIdentifier);
  const tavik::DataFolderClaim claim = tavik::claim_data_folder(folder, std::chrono::milliseconds{0});
  if (claim.taken_by_another) {
    std::fprintf(stderr, "%s\n", std::string(tavik::kAlreadyRunningText).c_str());
    return 0;
  }
  if (!claim.lock) {
    if (claim.folder_fault) {
      std::fprintf(stderr, "%s\n", claim.folder_fault->c_str());
    } else {
      std::fprintf(stderr, "the application folder cannot be locked: %s\n", claim.unlocked_reason.c_str());
    }
    return 1;
  }

  const tavik::testing::StopSignals stop_signals;
  auto runtime = std::make_unique<tavik::platform::Runtime>();
  tavik::testing::ShellStandIns stand_ins;
  try {
    tavik::loopback::LoopbackServer server(
        *runtime, folder, *token,
        [](tavik::platform::AppHandle& app, tavik::platform::Invocation& call) {
          return tavik::loopback::handle_seed_jobs(app, call) || tavik::invoke_handler(app, call);
        },
        tavik::platform::embedded_assets(), claim.pin);
    tavik::manage_services(server.app());
    install_shell_plugins(server, stand_ins);
    register_test_limits(server.app());
    if (auto setup = tavik::setup_app(server.app()); !setup) {
      std::fprintf(stderr, "%s\n", setup.error().c_str());
      return 1;
    }
    add_recovery_control(server);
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
