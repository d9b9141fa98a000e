/*
 * Passes each plug-in adder the backend it needs from the shell's backends. The call order is the
 * registration order, and only the opener also receives the access checker and the path scope.
 */
#include "platform/shell/shell_plugins.hpp"

#include "platform/shell/plugin_registration.hpp"

namespace tavik::platform {

void register_shell_plugins(PluginCommands& plugins, const ShellBackends& backends,
                            std::shared_ptr<const AccessChecker> checker) {
  plugins::add_dialog(plugins, backends.dialog);
  plugins::add_opener(plugins, backends.opener, backends.open_path_scope, std::move(checker));
  plugins::add_process(plugins, backends.process);
  plugins::add_window(plugins, backends.window);
  plugins::add_event(plugins);
}

}  // namespace tavik::platform
