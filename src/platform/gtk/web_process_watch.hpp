#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavik::platform::gtk {

// Brings the interface back when WebKit's web process dies (killed, crashed,
// out of memory): the window would otherwise keep its last frame and the
// interface's own buttons would do nothing. The interface keeps its state in
// the back end and the store, so it is reloaded, and the reason is written
// to the standard error stream. A second death soon after the first asks
// ("重新加载" / "关闭") instead of reloading in a loop.
class WebProcessWatch {
 public:
  WebProcessWatch(WebKitWebView* view, GtkWindow* window);

 private:
  void died(WebKitWebProcessTerminationReason reason);
  void ask();
  void reload();

  WebKitWebView* view_;
  GtkWindow* window_;
  gint64 last_death_us_ = 0;
  bool died_before_ = false;
};

}  // namespace tavik::platform::gtk
