/*
 * Builds the updater's configuration and its plug-in settings entry from the same compiled
 * endpoint and public key, so both always name one server and key; callers supply only the running
 * version and the executable path.
 */
#include "platform/update/updater_config.hpp"

namespace tavik::platform::update {

UpdaterConfig compiled_updater_config(std::string current_version, std::filesystem::path executable) {
  UpdaterConfig config;
  config.endpoints = {std::string(kUpdateEndpoint)};
  config.pubkey = std::string(kUpdatePublicKey);
  config.current_version = std::move(current_version);
  config.executable = std::move(executable);
  return config;
}

json::Value updater_plugin_settings() {
  json::Value settings = json::Value::object();
  settings["endpoints"] = json::Value::array({std::string(kUpdateEndpoint)});
  settings["pubkey"] = std::string(kUpdatePublicKey);
  return settings;
}

}  // namespace tavik::platform::update
