#include "platform/gtk/process_restart.hpp"

#include <glib.h>

#include <vector>

#include "platform/gtk/desktop_shell.hpp"

namespace tavik::platform::gtk {

Result<Unit, std::string> ProcessRestart::restart() {
  // The running executable itself, even when an update has replaced the file
  // under its old name: /proc/self/exe names the new file only after exec.
  GError* error = nullptr;
  gchar* executable = g_file_read_link("/proc/self/exe", &error);
  if (executable == nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    return make_err(message);
  }
  std::vector<gchar*> args{executable};
  for (char** arg = argv_ != nullptr && argv_[0] != nullptr ? argv_ + 1 : argv_; arg && *arg; ++arg) {
    args.push_back(*arg);
  }
  args.push_back(nullptr);
  const gboolean started = g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                         &error);
  g_free(executable);
  if (!started) {
    std::string message = error->message;
    g_clear_error(&error);
    return make_err(message);
  }
  exit_now(0);
}

}  // namespace tavik::platform::gtk
