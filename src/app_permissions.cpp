/*
 * Builds the table of shell commands the interface may call. Each module lists its command names.
 * The loop turns each name into a key "plugin:<module>|<command>" and appends one grant to that
 * key's list. Each grant is limited to local pages of window "main". The opener's reveal command
 * then gets a second, identical grant, and the opener's URLs are limited to four patterns.
 */
#include "app_permissions.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tavik {

namespace {

// A module name and the command names granted under it; only read while interface_permissions
// builds its table.
struct ModuleGrant {
  std::string_view module;
  std::initializer_list<std::string_view> commands;
};

}  // namespace

platform::ResolvedPermissions interface_permissions() {
  // One line per module, so each can be held against that module's grant.
  const std::initializer_list<ModuleGrant> modules = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title",
        "close",
        "minimize",
        "start_dragging",
        "toggle_maximize"}},
  };

  // The one grant value that is copied into every key's list: local execution context and the
  // single window label "main".
  const platform::CommandGrant grant{platform::ExecutionContext::Local, {"main"}};
  platform::ResolvedPermissions resolved;
  for (const ModuleGrant& module : modules) {
    for (std::string_view command : module.commands) {
      std::string key = "plugin:";
      key += module.module;
      key += '|';
      key += command;
      // Example: module "window" with command "close" gives the key "plugin:window|close".
      // operator[] creates an empty list for a new key, so a name listed twice adds a second grant
      // instead of failing.
      resolved.allowed[std::move(key)].push_back(grant);
    }
  }
  // The opener's default set and open_path both bring this command along.
  resolved.allowed["plugin:opener|reveal_item_in_dir"].push_back(grant);

  // Patterns of the URLs the opener may open: mail, phone and web links.
  resolved.opener_allowed_urls = {{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}};
  return resolved;
}

}  // namespace tavik
