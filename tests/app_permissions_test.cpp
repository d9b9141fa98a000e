/*
 * Pins the shell's permission set and its window description to fixed values. The first test
 * compares interface_permissions() with a hand-written list of command keys. It requires each
 * grant to apply only to the local context and the main window, and the opener's URL scope to be
 * exactly four patterns with nothing denied. The second test checks every field of the single
 * window from application_config(). Any change to the shipped permissions or window must be
 * mirrored in these lists.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "app_permissions.hpp"

namespace tavik {
namespace {

// The granted command keys, typed out one by one from the permission list
// the program must ship.
const std::vector<std::string> kGranted = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_path",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|close",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

TEST(InterfacePermissions, GrantExactlyTheListedCommandsToWindowMainOnLocalPages) {
  // Guards the list itself: adding, dropping or duplicating an entry without updating this count
  // fails here. A duplicate would otherwise slip past the set comparison below.
  ASSERT_EQ(kGranted.size(), 105u);
  const auto resolved = interface_permissions();
  std::set<std::string> keys;
  // Each key of resolved.allowed is gathered into the set while its grants are checked one by one.
  for (const auto& [key, grants] : resolved.allowed) {
    keys.insert(key);
    // reveal_item_in_dir is the only key allowed two grants; a second grant on any other command
    // fails here.
    const std::size_t expected_grants = key == "plugin:opener|reveal_item_in_dir" ? 2u : 1u;
    ASSERT_EQ(grants.size(), expected_grants) << key;
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.context, platform::ExecutionContext::Local) << key;
      // The window list must be exactly {"main"}, so a wildcard or an extra label fails.
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
    }
  }
  // Compared as sets: the order of kGranted does not matter, but a key missing on either side
  // does.
  EXPECT_EQ(keys, std::set<std::string>(kGranted.begin(), kGranted.end()));

  std::vector<std::string> scope;
  for (const auto& entry : resolved.opener_allowed_urls) scope.push_back(entry.url);
  // Compared as a vector, so the order of the four URL patterns matters too.
  EXPECT_EQ(scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // No deny entries at all, so only the allowed patterns limit what the opener may open.
  EXPECT_TRUE(resolved.opener_denied_urls.empty());
}

TEST(ApplicationConfig, DescribesTheOneWindow) {
  // Each literal below mirrors application_config. "main" is the label that every permission grant
  // above names.
  const auto config = application_config();
  EXPECT_EQ(config.product_name, "Tavik Oculo");
  EXPECT_EQ(config.version, "0.2.10");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Tavik Oculo");
  EXPECT_EQ(window.width, 1280.0);
  EXPECT_EQ(window.height, 820.0);
  EXPECT_EQ(window.min_width, 960.0);
  EXPECT_EQ(window.min_height, 680.0);
  // The window starts maximized and without the system frame.
  EXPECT_TRUE(window.maximized);
  EXPECT_FALSE(window.decorations);
  // The background is given as 8-bit RGBA channels, with alpha 255 making it fully opaque.
  EXPECT_EQ(window.background.red, 12);
  EXPECT_EQ(window.background.green, 13);
  EXPECT_EQ(window.background.blue, 14);
  EXPECT_EQ(window.background.alpha, 255);
}

}  // namespace
}  // namespace tavik
