/*
 * Sends each call to the plug-in table or the program's handler, rejecting it with text when
 * neither takes it.
 */
#include "platform/shell/command_router.hpp"

namespace tavik::platform {

void route_invocation(AppHandle& app, const PluginCommands& plugins, const CommandHandler& handler, Invocation call) {
  if (call.command.rfind("plugin:", 0) == 0) {
    // The checker runs before the table lookup, so a refused name is refused even when no plug-in
    // serves it; without restrict_to no check is made.
    if (const AccessChecker* checker = plugins.checker()) {
      if (auto allowed = checker->check(call.command, plugins.origin()); !allowed) {
        call.responder.reject_text(allowed.error());
        return;
      }
    }
    if (const auto* plugin = plugins.find(call.command)) {
      (*plugin)(app, call);
      return;
    }
  } else if (handler && handler(app, call)) {
    return;
  }
  call.responder.reject_text("Command " + call.command + " not found");
}

}  // namespace tavik::platform
