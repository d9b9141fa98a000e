#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/shell/app_handle.hpp"
#include "platform/shell/command_router.hpp"
#include "platform/shell/shell_description.hpp"
#include "platform/shell/shell_plugins.hpp"

namespace tavik::platform::gtk {

// What the program adds to the shell.
struct ShellHooks {
  // Registers the managed state that exists before set-up.
  std::function<void(AppHandle&)> manage_state;
  // Called once window "main" exists and before the page can call anything;
  // an error ends start-up.
  std::function<Result<Unit, std::string>(AppHandle&)> setup;
  CommandHandler handler;
  PathScope open_path_scope;
  // Adds further plug-in commands (the updater's) after the shell's own.
  std::function<void(PluginCommands&, AppHandle&)> add_plugins;
  // The application folder as the program holds it (see AppHandle).
  FolderPin app_data_pin;
  // Called on the main thread as the process ends after its window closed
  // (or restarts itself), right before it ends at once: the last moment to
  // say on the standard error stream what the end cuts short.
  std::function<void(AppHandle&)> before_exit;
};

// Flags of the test build that drive the real window from outside.
struct TestModeOptions {
  std::optional<std::string> script_file;    // run in the page once it is ready
  std::optional<std::string> dialog_answer;  // JSON: null, or a list of paths
  std::optional<bool> confirm_answer;        // the page's yes/no questions
  std::optional<std::string> snapshot_file;  // PNG of the page after the script
  bool close_after_script = false;
  bool script_every_load = false;  // run the script again after each reload
};

// Builds the window from `description`, runs set-up and then GTK's main loop.
// Never returns: a closed window ends the process with status 0 at once, and
// a failed start writes its message to the standard error stream and ends
// it with status 101.
[[noreturn]] void run_desktop_shell(ShellDescription description, ShellHooks hooks, int argc, char** argv,
                                    std::optional<TestModeOptions> test_mode);

// Ends the process at once with `status` after writing `message` (when not
// empty) to the standard error stream: nothing else of the program runs.
[[noreturn]] void exit_now(int status, const std::string& message = {});

}  // namespace tavik::platform::gtk
