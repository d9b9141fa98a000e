#include <memory>
#include <string>

#include "platform/shell/plugin_registration.hpp"

namespace tavik::platform::plugins {

void add_process(PluginCommands& plugins, std::shared_ptr<ProcessControl> process) {
  plugins.add("plugin:process|restart", [process](AppHandle&, Invocation& call) {
    auto restarted = process ? process->restart() : make_err(std::string("no process control is available"));
    // A successful restart ends this process; a stand-in that returns has
    // recorded the request.
    if (restarted) {
      call.responder.resolve_json("null");
    } else {
      call.responder.reject_text("restart failed: " + restarted.error());
    }
  });
}

void add_window(PluginCommands& plugins, std::shared_ptr<WindowControl> window) {
  // The operations act on the calling window, which the page names by its
  // label; only "main" exists and the checker admits no other caller.
  using Operation = void (WindowControl::*)();
  const std::pair<const char*, Operation> operations[] = {
      {"plugin:window|minimize", &WindowControl::minimize},
      {"plugin:window|toggle_maximize", &WindowControl::toggle_maximize},
      {"plugin:window|internal_toggle_maximize", &WindowControl::toggle_maximize},
      {"plugin:window|close", &WindowControl::close},
      {"plugin:window|start_dragging", &WindowControl::start_dragging},
  };
  for (const auto& [name, operation] : operations) {
    plugins.add(name, [window, operation](AppHandle&, Invocation& call) {
      if (!window) {
        call.responder.reject_text("no window is available");
        return;
      }
      ((*window).*operation)();
      call.responder.resolve_json("null");
    });
  }
}

}  // namespace tavik::platform::plugins
