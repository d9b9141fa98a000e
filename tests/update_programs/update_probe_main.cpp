// Updates itself from a test update server, then restarts, as the program
// does through the updater and process plug-ins.
//
//   tavik-update-probe --endpoint URL --pubkey BASE64 --ca FILE --events FILE [other arguments]
//
// Writes each download event as one line of JSON to the events file. Exits
// 0 through the restart, 2 when the check finds nothing, 3 on any failure.

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/async/runtime.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/update/process_restart.hpp"
#include "platform/update/updater.hpp"

using namespace tavik;
using namespace tavik::platform::update;

int main(int argc, char** argv) {
  // Taken first, as the program does at start-up.
  Result<ProcessLaunch, std::string> launch = current_process_launch();
  if (!launch) {
    std::fprintf(stderr, "%s\n", launch.error().c_str());
    return 3;
  }
  std::string endpoint, pubkey, ca, events_file;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--endpoint")
      endpoint = argv[++i];
    else if (name == "--pubkey")
      pubkey = argv[++i];
    else if (name == "--ca")
      ca = argv[++i];
    else if (name == "--events")
      events_file = argv[++i];
  }
  UpdaterConfig config;
  config.endpoints = {endpoint};
  config.pubkey = pubkey;
  config.current_version = "0.2.10";
  config.executable = launch->executable;
  config.ca_file = ca;

  platform::Runtime runtime(2);
  Updater updater(config, runtime.blocking());
  Result<json::Value, std::string> update = runtime.block_on(updater.check(json::Value{{"timeout", 10'000}}));
  if (!update) {
    std::fprintf(stderr, "check: %s\n", update.error().c_str());
    return 3;
  }
  if (update->is_null()) return 2;
  std::ofstream events(events_file);
  Result<json::Value, std::string> installed = runtime.block_on(updater.download_and_install(
      json::Value{{"rid", (*update)["rid"]}, {"timeout", 60'000}}, [&](const json::Value& event) {
        events << json::to_compact_text(event) << "\n" << std::flush;
      }));
  if (!installed) {
    std::fprintf(stderr, "install: %s\n", installed.error().c_str());
    return 3;
  }
  Result<Unit, std::string> restarted = restart_process(*launch);
  std::fprintf(stderr, "restart: %s\n", restarted ? "returned" : restarted.error().c_str());
  return 3;
}
