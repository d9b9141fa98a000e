#include "platform/gtk/gio_opener.hpp"

#include <gio/gio.h>

namespace tavik::platform::gtk {

namespace {

Result<Unit, std::string> launch_default(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return Unit{};
  std::string message = error != nullptr ? error->message : "no handler";
  g_clear_error(&error);
  return make_err("Failed to open " + std::string(uri) + ": " + message);
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

Result<Unit, std::string> GioOpener::open_url(const std::string& url) { return launch_default(url.c_str()); }

Result<Unit, std::string> GioOpener::open_path(const std::filesystem::path& path) {
  return launch_default(file_uri(path).c_str());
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
  return launch_default(file_uri(path.parent_path()).c_str());
}

}  // namespace tavik::platform::gtk
