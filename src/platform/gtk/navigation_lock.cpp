#include "platform/gtk/navigation_lock.hpp"

namespace tavik::platform::gtk {

void NavigationLock::attach(WebKitWebView* view) {
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
        return static_cast<NavigationLock*>(self)->decide(decision, type);
      }),
      this);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     // The page never gets a second view.
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
}

bool NavigationLock::is_own_address(std::string_view uri) const {
  return uri.size() > origin_.size() && uri.substr(0, origin_.size()) == origin_ && uri[origin_.size()] == '/';
}

gboolean NavigationLock::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool modified = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 &&
                        (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) == 0;
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Only a real click of the primary button counts; a script's click() does not.
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                       webkit_navigation_action_get_mouse_button(action) == 1;
  if (!new_window && !modified && is_own_address(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (clicked && (new_window || modified) && in_scope_(uri)) open_external_(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace tavik::platform::gtk
