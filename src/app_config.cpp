/*
 * Builds the compiled-in description of the application and derives what the shell starts from.
 * application_config fills the product strings from the model constants and describes one window;
 * build_application_context adds the asset store, the permission checker and the default icon;
 * shell_description copies out what the shell needs. The context and shell keep only a pointer to
 * the asset store, so the store must outlive both.
 */
#include "app_config.hpp"

#include "app_permissions.hpp"
#include "default_window_icon.hpp"
#include "models/service_defaults.hpp"
#include "platform/update/updater_config.hpp"

namespace tavik {

ApplicationConfig application_config() {
  ApplicationConfig config;
  config.product_name = std::string(models::kProductName);
  config.version = std::string(models::kProductVersion);
  config.identifier = std::string(models::kAppIdentifier);
  config.scheme = "tavik";
  config.host = "localhost";

  platform::WindowDescription main;
  main.label = "main";
  main.url = "index.html";
  main.title = config.product_name;
  main.width = 1280.0;
  main.height = 820.0;
  main.min_width = 960.0;
  main.min_height = 680.0;
  main.maximized = true;
  // The interface draws its own title bar with the window buttons.
  main.decorations = false;
  // The start-up page's own background, shown before the page paints.
  main.background = platform::RgbaColor{12, 13, 14, 255};
  config.windows.push_back(std::move(main));

  // Where updates are looked for and the key they must be signed with.
  config.plugin_settings.emplace("updater", platform::update::updater_plugin_settings());
  return config;
}

ApplicationContext build_application_context(const platform::AssetStore& assets) {
  ApplicationContext context;
  context.config = application_config();
  context.assets = &assets;
  // Shared, not copied, so the shell and the context consult one checker.
  context.access = std::make_shared<const platform::AccessChecker>(interface_permissions());
  context.default_window_icon = default_window_icon_rgba();
  context.default_window_icon_size = kDefaultWindowIconSize;
  context.package_description = "Tavik Oculo desktop client";
  context.package_name = "tavik-oculo-client";
  return context;
}

platform::ShellDescription shell_description(const ApplicationContext& context) {
  platform::ShellDescription shell;
  shell.application_id = context.config.identifier;
  shell.scheme = context.config.scheme;
  shell.host = context.config.host;
  // front() on an empty list is undefined; application_config pushes exactly one window, so a
  // context built here hands the shell window "main".
  shell.window = context.config.windows.front();
  shell.assets = context.assets;
  shell.access = context.access;
  shell.default_icon_rgba = context.default_window_icon;
  shell.default_icon_size = context.default_window_icon_size;
  return shell;
}

}  // namespace tavik
