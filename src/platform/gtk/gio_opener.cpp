#include "platform/gtk/gio_opener.hpp"

#include <gio/gio.h>

namespace tavik::platform::gtk {

namespace {

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

Result<Unit, std::string> GioOpener::launch_default(const std::string& uri) const {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : own_variables_) g_app_launch_context_unsetenv(context, name.c_str());
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (launched) return Unit{};
  std::string message = error != nullptr ? error->message : "no handler";
  g_clear_error(&error);
  return make_err("Failed to open " + uri + ": " + message);
}

Result<Unit, std::string> GioOpener::open_url(const std::string& url) { return launch_default(url); }

Result<Unit, std::string> GioOpener::open_path(const std::filesystem::path& path) {
  return launch_default(file_uri(path));
}

Result<Unit, std::string> GioOpener::reveal_item(const std::filesystem::path& path) {
  // File managers that implement the freedesktop interface select the item;
  // without one the item's folder is opened instead.
  const std::string uri = file_uri(path);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return Unit{};
    }
  }
  return launch_default(file_uri(path.parent_path()));
}

}  // namespace tavik::platform::gtk
