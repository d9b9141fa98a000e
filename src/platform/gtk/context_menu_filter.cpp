#include "platform/gtk/context_menu_filter.hpp"

#include <utility>
#include <vector>

namespace tavik::platform::gtk {

namespace {

bool is_editing_item(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// Leaves the editing items, with a separator only between two groups of them.
// Returns whether anything is left.
bool keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> removed;
  WebKitContextMenuItem* pending_separator = nullptr;
  bool kept_any = false;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (kept_any && pending_separator == nullptr) {
        pending_separator = item;
      } else {
        removed.push_back(item);
      }
      continue;
    }
    if (is_editing_item(webkit_context_menu_item_get_stock_action(item))) {
      kept_any = true;
      pending_separator = nullptr;
    } else {
      removed.push_back(item);
    }
  }
  if (pending_separator != nullptr) removed.push_back(pending_separator);
  // The menu owns its items; removing one drops the menu's reference.
  for (WebKitContextMenuItem* item : removed) webkit_context_menu_remove(menu, item);
  return kept_any;
}

}  // namespace

void attach_context_menu_filter(WebKitWebView* view, std::function<void(WebKitContextMenu*)> shown) {
  auto* observer = new std::function<void(WebKitContextMenu*)>(std::move(shown));
  g_signal_connect_data(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
        const bool any = keep_editing_items(menu);
        auto& observe = *static_cast<std::function<void(WebKitContextMenu*)>*>(data);
        if (observe) observe(menu);
        // Handled (so nothing is shown) when no item is left.
        return any ? FALSE : TRUE;
      }),
      observer, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(WebKitContextMenu*)>*>(data); },
      GConnectFlags{});
}

}  // namespace tavik::platform::gtk
