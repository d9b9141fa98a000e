#include "commands/settings_commands.hpp"

#include "models/service_defaults.hpp"

namespace tavik::commands {

models::AppInfo get_app_info() {
  return models::AppInfo{std::string(models::kProductName), std::string(models::kProductVersion),
                         std::string(models::kDefaultApiBaseUrl)};
}

}  // namespace tavik::commands
