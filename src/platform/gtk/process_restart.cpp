#include "platform/gtk/process_restart.hpp"

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/desktop_shell.hpp"

namespace tavik::platform::gtk {

Result<Unit, std::string> ProcessRestart::restart() {
  // The file this process was started from. After an update has put a new
  // file in its place the link reads "<path> (deleted)", and the new file at
  // <path> is the one to start.
  GError* error = nullptr;
  gchar* link = g_file_read_link("/proc/self/exe", &error);
  if (link == nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    return make_err(message);
  }
  std::string path = link;
  g_free(link);
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  gchar* executable = g_strdup(path.c_str());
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
