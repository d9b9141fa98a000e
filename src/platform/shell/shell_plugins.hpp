#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/command_router.hpp"

namespace tavik::platform {

// The plug-in commands the interface calls, over backends that each shell
// supplies: the desktop window uses GTK and GIO, the loopback test shell
// stand-ins that record what they were asked.

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, as the page sends them
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// The chosen paths, or nothing when the user cancelled.
using DialogChoice = std::optional<std::vector<std::string>>;

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows the dialog and calls `done` once, on the thread that serves the
  // window, when the user has chosen or cancelled.
  virtual void open(const OpenDialogOptions& options, std::function<void(DialogChoice)> done) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Each hands one address or path to the system's default handler, never
  // through a command line.
  virtual Result<Unit, std::string> open_url(const std::string& url) = 0;
  virtual Result<Unit, std::string> open_path(const std::filesystem::path& path) = 0;
  virtual Result<Unit, std::string> reveal_item(const std::filesystem::path& path) = 0;
};

// The calling window's own operations.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Starts the program anew and ends this process; returns only on failure.
  virtual Result<Unit, std::string> restart() = 0;
};

// Which local paths open_path may hand to the system: success or the reason.
using PathScope = std::function<Result<Unit, std::string>(AppHandle&, const std::filesystem::path&)>;

struct ShellBackends {
  std::shared_ptr<FileDialog> dialog;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<WindowControl> window;
  std::shared_ptr<ProcessControl> process;
  PathScope open_path_scope;
};

// The patterns a dialog filter matches for one extension, in every mix of
// letter cases: "png" gives "*.[pP][nN][gG]". Characters that are special in
// a pattern are escaped by brackets.
std::string extension_glob(std::string_view extension);

// Reads the `options` of plugin:dialog|open; the error names what is wrong.
Result<OpenDialogOptions, std::string> read_open_dialog_options(const json::Value& payload);

// Adds, in this order, the dialog, opener, process, window and event plug-in
// commands. `checker` supplies the opener's address scope.
void register_shell_plugins(PluginCommands& plugins, const ShellBackends& backends,
                            std::shared_ptr<const AccessChecker> checker);

}  // namespace tavik::platform
