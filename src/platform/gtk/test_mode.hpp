#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/gtk/desktop_shell.hpp"

namespace tavik::platform::gtk {

// Drives the real window for the window tests (test builds only): prints
// "TEST-PID <pid>" once the window exists, runs the
// script in the page once it has loaded and prints its outcome on standard
// output as one line, "TEST-RESULT <json>" or "TEST-ERROR <text>"; then takes
// the snapshot and closes the window when asked to; with
// --test-script-every-load the script runs again after each reload. The
// page's yes/no questions are answered from the flag when it is given,
// SIGUSR1 closes the window as a click on its close button would, and
// SIGUSR2 prints the other shown windows (the program's own boxes) as
// "TEST-WINDOWS <json>".
class TestDriver {
 public:
  TestDriver(TestModeOptions options, WebKitWebView* view, GtkWindow* window);

  // Prints the items of a shown context menu as "TEST-CONTEXT-MENU <json>":
  // each item's action name, "-" for a separator; a closed menu prints
  // "TEST-CONTEXT-MENU-DISMISSED".
  void report_menu(WebKitContextMenu* menu);

 private:
  void page_loaded();
  void script_done(GAsyncResult* result);
  void finish();

  TestModeOptions options_;
  WebKitWebView* view_;
  GtkWindow* window_;
  bool started_ = false;
};

// A file dialog that answers every open with `answer_json` (null, or a list
// of paths) and prints the options it was opened with as "TEST-DIALOG <json>".
std::shared_ptr<FileDialog> test_dialog(const std::string& answer_json);

// The program's handler plus two commands of the tests: "tavik_test_emit"
// {event, payload} emits the event from a runtime worker thread, as
// background tasks do, and "tavik_test_bytes" {size} answers with that many
// raw bytes from a worker thread, as the asset commands do.
CommandHandler test_command_handler(CommandHandler program);

}  // namespace tavik::platform::gtk
