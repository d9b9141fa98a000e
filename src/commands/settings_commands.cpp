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
  auto output_dir = services::effective_output_dir(app, settings.value().outputDir);
  if (!output_dir) return make_err(std::move(output_dir).error());
  view.effectiveOutputDir = std::move(output_dir).value();
  return view;
}

}  // namespace tavik::commands
