#include "platform/gtk/web_process_watch.hpp"

#include <cstdio>
#include <optional>

#include "platform/gtk/native_question.hpp"

namespace tavik::platform::gtk {

namespace {

// Two deaths this close together look like a page that cannot live; a third
// reload would most likely die again.
constexpr gint64 kRepeatWindowUs = 120 * G_USEC_PER_SEC;

constexpr std::size_t kReload = 0;

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended by the program";
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return "it crashed or was killed";
  }
}

}  // namespace

WebProcessWatch::WebProcessWatch(WebKitWebView* view, GtkWindow* window) : view_(view), window_(window) {
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<WebProcessWatch*>(self)->died(reason);
                   }),
                   this);
}

void WebProcessWatch::died(WebKitWebProcessTerminationReason reason) {
  const gint64 now = g_get_monotonic_time();
  const bool again = died_before_ && now - last_death_us_ < kRepeatWindowUs;
  died_before_ = true;
  last_death_us_ = now;
  if (again) {
    std::fprintf(stderr, "The interface's web process ended again (%s); asking whether to reload it.\n",
                 reason_text(reason));
    ask();
    return;
  }
  std::fprintf(stderr, "The interface's web process ended (%s); reloading the interface.\n", reason_text(reason));
  reload();
}

// A page that came along with its navigation (webkit_web_view_load_bytes)
// cannot be reloaded once the process that held it is gone: its address is
// loaded anew, route included.
void WebProcessWatch::reload() {
  const gchar* address = webkit_web_view_get_uri(view_);
  if (address != nullptr && *address != '\0') {
    webkit_web_view_load_uri(view_, address);
  } else {
    webkit_web_view_reload(view_);
  }
}

void WebProcessWatch::ask() {
  ask_question(window_, "界面意外停止运行。", {"重新加载", "关闭"}, kReload, [this](std::optional<std::size_t> chosen) {
    // Dismissing the box keeps the program: the interface is
    // reloaded as by its default button.
    if (chosen && *chosen != kReload) {
      gtk_window_close(window_);
      return;
    }
    reload();
  });
}

}  // namespace tavik::platform::gtk
