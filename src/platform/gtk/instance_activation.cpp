#include "platform/gtk/instance_activation.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

namespace tavik::platform::gtk {

namespace {

// FNV-1a: a stable key, not a secret; the folder's path is no secret either.
std::uint64_t folder_key(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  const std::string text = (error ? folder.lexically_normal() : canonical).string();
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

void drop_error(GError* error) {
  if (error != nullptr) g_error_free(error);
}

}  // namespace

std::string activation_id(std::string_view application_id, const std::filesystem::path& folder) {
  char key[24];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(folder_key(folder)));
  // A bus name's element may not begin with a digit.
  std::string id = std::string(application_id) + ".folder_" + key;
  return g_application_id_is_valid(id.c_str()) ? id : std::string();
}

struct ActivationListener::State {
  GApplication* application = nullptr;
  std::function<void()> show;
  ~State() {
    if (application != nullptr) g_object_unref(application);
  }
};

ActivationListener::ActivationListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

ActivationListener::~ActivationListener() = default;

std::unique_ptr<ActivationListener> ActivationListener::listen(std::string_view application_id,
                                                               const std::filesystem::path& folder,
                                                               std::function<void()> show) {
  const std::string id = activation_id(application_id, folder);
  if (id.empty()) return nullptr;
  auto state = std::make_unique<State>();
  state->show = std::move(show);
  state->application = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // The request arrives through the default main context, which GTK's loop
  // runs: the window is shown on the main thread.
  g_signal_connect(state->application, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<State*>(data)->show(); }), state.get());
  GError* error = nullptr;
  const bool registered = g_application_register(state->application, nullptr, &error);
  drop_error(error);
  // Remote: another program already answers under the name; this one must
  // not pass requests on to it.
  if (!registered || g_application_get_is_remote(state->application)) return nullptr;
  return std::unique_ptr<ActivationListener>(new ActivationListener(std::move(state)));
}

bool activate_running_instance(std::string_view application_id, const std::filesystem::path& folder) {
  const std::string id = activation_id(application_id, folder);
  if (id.empty()) return false;
  // A launcher never takes the name itself: with nobody answering under it,
  // it is not remote and sends nothing.
  GApplication* application = g_application_new(id.c_str(), G_APPLICATION_IS_LAUNCHER);
  GError* error = nullptr;
  bool sent = g_application_register(application, nullptr, &error) && g_application_get_is_remote(application);
  drop_error(error);
  if (sent) {
    g_application_activate(application);
    // The request is only queued; it must be on the bus before this process
    // ends.
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    sent = bus != nullptr && g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_object_unref(application);
  return sent;
}

}  // namespace tavik::platform::gtk
