#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/json/json_value.hpp"
#include "platform/shell/access_checker.hpp"
#include "platform/shell/asset_store.hpp"
#include "platform/shell/shell_description.hpp"

namespace tavik {

// What the program is and how its shell is set up; compiled in, never read
// from a file.
struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the application's data folder
  std::vector<platform::WindowDescription> windows;
  // The scheme and host the interface is served under; its pages, and only
  // they, are the "local" pages that the permissions speak of.
  std::string scheme;
  std::string host;
  // Settings of the plug-ins, by plug-in name.
  std::map<std::string, json::Value> plugin_settings;
};

// The application around its embedded interface files.
struct ApplicationContext {
  ApplicationConfig config;
  const platform::AssetStore* assets = nullptr;
  std::shared_ptr<const platform::AccessChecker> access;
  // Shown from the window's creation until set-up sets the full-size icon:
  // square, 8-bit RGBA, rows top to bottom.
  std::span<const std::uint8_t> default_window_icon;
  std::uint32_t default_window_icon_size = 0;
  std::string package_description;
  std::string package_name;
};

ApplicationConfig application_config();

// Assembles the context around the embedded interface files; called once at
// start, on a thread of its own.
ApplicationContext build_application_context(const platform::AssetStore& assets);

// What the shell is built from: the context's first window and what the
// shell needs to serve and guard the interface.
platform::ShellDescription shell_description(const ApplicationContext& context);

}  // namespace tavik
