/*
 * Answers the settings commands. App info comes from fixed product constants. Reading gives the
 * public view of the stored settings together with the output folder actually in use. Saving also
 * wakes the job poller and starts or stops the network monitor to match the key now stored.
 */
#include "commands/settings_commands.hpp"

#include "models/service_defaults.hpp"
#include "services/settings_file_store.hpp"
#include "services/settings_service.hpp"

namespace tavik::commands {

models::AppInfo get_app_info() {
  return models::AppInfo{std::string(models::kProductName), std::string(models::kProductVersion),
                         std::string(models::kDefaultApiBaseUrl)};
}

Result<models::PublicSettings, std::string> get_settings(platform::AppHandle& app) {
  auto settings = services::load_settings(app);
  if (!settings) return make_err(std::move(settings).error());
  models::PublicSettings view = services::build_public_settings(settings.value());
  // If the output folder cannot be worked out, the whole read fails, even though the settings
  // themselves loaded.
  auto output_dir = services::effective_output_dir(app, settings.value().outputDir);
  if (!output_dir) return make_err(std::move(output_dir).error());
  view.effectiveOutputDir = std::move(output_dir).value();
  return view;
}

Result<models::PublicSettings, std::string> save_settings(platform::AppHandle& app,
                                                          const services::JobPollingService& polling,
                                                          services::NetworkMonitorService& monitor,
                                                          const models::SaveSettingsInput& input) {
  auto saved = services::persist_settings(app, input);
  if (!saved) return make_err(std::move(saved).error());
  // Waiters are woken only after the file is written, so any of them that then loads the settings
  // reads the new ones.
  polling.settings_changed().notify_waiters();

  // The monitor takes what the file now holds, which keeps a stored key when
  // the input carried none.
  auto reloaded = services::load_settings(app);
  // If the reload fails, the save has already happened and the poller was already woken, yet the
  // caller gets an error and the monitor is left untouched.
  if (!reloaded) return make_err(std::move(reloaded).error());
  models::SettingsFile settings = std::move(reloaded).value();
  if (settings.apiKey && !settings.apiKey->empty()) {
    services::start_monitor(monitor, app.runtime(), std::move(settings.apiBaseUrl), std::move(*settings.apiKey));
  } else {
    services::stop_monitor(monitor);
  }
  // The answer is the view persist_settings returned, not one built from the reloaded file.
  return std::move(saved).value();
}

}  // namespace tavik::commands
