#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace tavik::platform::gtk {

// The page is the only caller, so the view never leaves our origin. A link
// the user opens in a new window, or clicks with Ctrl or Shift held (and
// neither Alt nor Meta), is handed to `open_external` when the opener's scope
// allows its address; everything else is dropped.
class NavigationLock {
 public:
  NavigationLock(std::string origin, std::function<bool(const std::string&)> in_scope,
                 std::function<void(const std::string&)> open_external)
      : origin_(std::move(origin)), in_scope_(std::move(in_scope)), open_external_(std::move(open_external)) {}

  // Connects to the view's policy and new-view signals. The lock must outlive
  // the view.
  void attach(WebKitWebView* view);

  // Whether `uri` lies below our origin ("tavik://localhost/...").
  bool is_own_address(std::string_view uri) const;

 private:
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  std::string origin_;
  std::function<bool(const std::string&)> in_scope_;
  std::function<void(const std::string&)> open_external_;
};

}  // namespace tavik::platform::gtk
