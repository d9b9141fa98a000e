// The yardstick for the program's start-up: a plain WebKitGTK window that
// loads an empty page, with WebKit's defaults and nothing else. Once the page
// has loaded and a script run in it (the same way the window tests run
// theirs) has seen its first frame drawn, it prints "READY", stays open for
// the given milliseconds so that its web process can be measured, and closes.
//
//   webkit_blank_page [--stay-ms MS]

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

guint stay_ms = 0;

// Answers once the page's first frame has been drawn: the second frame
// callback runs after the frame of the first.
constexpr const char* kFirstFrameScript =
    "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))); return 1;";

void script_done(GObject* source, GAsyncResult* result, gpointer window) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "the script failed: %s\n", error != nullptr ? error->message : "");
    g_clear_error(&error);
    std::exit(1);
  }
  g_object_unref(value);
  std::printf("READY %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  g_timeout_add(
      stay_ms,
      +[](gpointer data) -> gboolean {
        gtk_window_close(GTK_WINDOW(data));
        return G_SOURCE_REMOVE;
      },
      window);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--stay-ms") == 0) stay_ms = static_cast<guint>(std::atoi(argv[i + 1]));
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_call_async_javascript_function(web_view, kFirstFrameScript, -1, nullptr, nullptr,
                                                                    nullptr, nullptr, script_done, data);
                   }),
                   window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
