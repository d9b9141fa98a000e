/*
 * Declares one adder per plug-in. Each adds that plug-in's commands to the given PluginCommands,
 * and its handlers capture the backend pointer they were passed, which may be null.
 */
#pragma once

#include <memory>

#include "platform/shell/shell_plugins.hpp"

// The plug-ins one by one; register_shell_plugins adds them all.
namespace tavik::platform::plugins {

void add_dialog(PluginCommands& plugins, std::shared_ptr<FileDialog> dialog);
void add_opener(PluginCommands& plugins, std::shared_ptr<Opener> opener, PathScope path_scope,
                std::shared_ptr<const AccessChecker> checker);
void add_process(PluginCommands& plugins, std::shared_ptr<ProcessControl> process);
void add_window(PluginCommands& plugins, std::shared_ptr<WindowControl> window);
void add_event(PluginCommands& plugins);

}  // namespace tavik::platform::plugins
