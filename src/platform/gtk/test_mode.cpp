#include "platform/gtk/test_mode.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <asio/post.hpp>

#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"

namespace tavik::platform::gtk {

namespace {

void print_line(const std::string& kind, const std::string& text) {
  std::string line = kind + " ";
  for (char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class AnsweringDialog : public FileDialog {
 public:
  explicit AnsweringDialog(std::string answer) : answer_(std::move(answer)) {}
  void open(const OpenDialogOptions& options, std::function<void(DialogChoice)> done) override {
    json::Value shown = json::Value::object();
    shown["multiple"] = options.multiple;
    shown["directory"] = options.directory;
    json::Value filters = json::Value::array();
    for (const DialogFilter& filter : options.filters) {
      json::Value patterns = json::Value::array();
      for (const std::string& extension : filter.extensions) patterns.push_back(extension_glob(extension));
      filters.push_back(json::Value{{"name", filter.name}, {"patterns", patterns}});
    }
    shown["filters"] = filters;
    print_line("TEST-DIALOG", json::to_compact_text(shown));
    DialogChoice choice;
    auto parsed = json::parse_text(answer_);
    if (parsed && parsed->is_array()) {
      choice.emplace();
      for (const auto& path : *parsed) {
        if (path.is_string()) choice->push_back(path.get<std::string>());
      }
    }
    done(std::move(choice));
  }

 private:
  std::string answer_;
};

void collect_widgets(GtkWidget* widget, json::Value& texts, json::Value& buttons, GtkWidget* focus,
                     std::string& focused) {
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_BUTTON(widget)) {
    const gchar* label = gtk_button_get_label(GTK_BUTTON(widget));
    buttons.push_back(label != nullptr ? label : "");
    if (widget == focus && label != nullptr) focused = label;
    return;
  }
  if (GTK_IS_LABEL(widget)) {
    const gchar* text = gtk_label_get_text(GTK_LABEL(widget));
    if (text != nullptr && *text != '\0') texts.push_back(text);
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* node = children; node != nullptr; node = node->next) {
      collect_widgets(GTK_WIDGET(node->data), texts, buttons, focus, focused);
    }
    g_list_free(children);
  }
}

// Boxes of GTK's own are drawn by the program, so their buttons are no X
// windows that a test could read; this prints them, one JSON line for all
// shown top-level windows besides the main one.
void report_other_windows(GtkWindow* main_window) {
  json::Value windows = json::Value::array();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* node = toplevels; node != nullptr; node = node->next) {
    GtkWindow* window = GTK_WINDOW(node->data);
    if (window == main_window || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    json::Value texts = json::Value::array();
    json::Value buttons = json::Value::array();
    std::string focused;
    collect_widgets(GTK_WIDGET(window), texts, buttons, gtk_window_get_focus(window), focused);
    const gchar* title = gtk_window_get_title(window);
    windows.push_back(json::Value{{"title", title != nullptr ? title : ""},
                                  {"modal", gtk_window_get_modal(window) != FALSE},
                                  {"onMain", gtk_window_get_transient_for(window) == main_window},
                                  {"texts", texts},
                                  {"buttons", buttons},
                                  {"focused", focused}});
  }
  g_list_free(toplevels);
  print_line("TEST-WINDOWS", json::to_compact_text(windows));
}

}  // namespace

TestDriver::TestDriver(TestModeOptions options, WebKitWebView* view, GtkWindow* window)
    : options_(std::move(options)), view_(view), window_(window) {
  // A test can end a program it did not start itself (after a restart).
  print_line("TEST-PID", std::to_string(getpid()));
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<TestDriver*>(self)->page_loaded();
                   }),
                   this);
  g_signal_connect(view_, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                     auto* driver = static_cast<TestDriver*>(self);
                     print_line("TEST-SCRIPT-DIALOG", webkit_script_dialog_get_message(dialog));
                     // Without an answer from the flag the program's own box
                     // asks, as it does for a user.
                     if (!driver->options_.confirm_answer) return FALSE;
                     if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(dialog, *driver->options_.confirm_answer);
                     }
                     return TRUE;
                   }),
                   this);
  g_unix_signal_add(
      SIGUSR1,
      +[](gpointer window) -> gboolean {
        gtk_window_close(static_cast<GtkWindow*>(window));
        return G_SOURCE_CONTINUE;
      },
      window_);
  g_signal_connect(view_, "context-menu-dismissed",
                   G_CALLBACK(+[](WebKitWebView*, gpointer) { print_line("TEST-CONTEXT-MENU-DISMISSED", ""); }),
                   nullptr);
  g_unix_signal_add(
      SIGUSR2,
      +[](gpointer window) -> gboolean {
        report_other_windows(static_cast<GtkWindow*>(window));
        return G_SOURCE_CONTINUE;
      },
      window_);
}

void TestDriver::report_menu(WebKitContextMenu* menu) {
  json::Value items = json::Value::array();
  GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      items.push_back("-");
      continue;
    }
    GEnumValue* value = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
    items.push_back(value != nullptr ? value->value_nick : "?");
  }
  g_type_class_unref(actions);
  print_line("TEST-CONTEXT-MENU", json::to_compact_text(items));
}

void TestDriver::page_loaded() {
  if (started_ && !options_.script_every_load) return;
  started_ = true;
  if (!options_.script_file) {
    finish();
    return;
  }
  std::ifstream file(*options_.script_file, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) {
    print_line("TEST-ERROR", "cannot read " + *options_.script_file);
    finish();
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view_, text.str().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer self) { static_cast<TestDriver*>(self)->script_done(result); },
      this);
}

void TestDriver::script_done(GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view_, result, &error);
  if (value == nullptr) {
    print_line("TEST-ERROR", error != nullptr ? error->message : "the script failed");
    g_clear_error(&error);
  } else {
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    print_line("TEST-RESULT", json != nullptr ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  finish();
}

void TestDriver::finish() {
  if (options_.snapshot_file) {
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
          auto* driver = static_cast<TestDriver*>(self);
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            print_line("TEST-SNAPSHOT-ERROR", error != nullptr ? error->message : "no snapshot");
            g_clear_error(&error);
          } else {
            cairo_surface_write_to_png(surface, driver->options_.snapshot_file->c_str());
            cairo_surface_destroy(surface);
            print_line("TEST-SNAPSHOT", *driver->options_.snapshot_file);
          }
          if (driver->options_.close_after_script) gtk_window_close(driver->window_);
        },
        this);
    return;
  }
  if (options_.close_after_script) gtk_window_close(window_);
}

std::shared_ptr<FileDialog> test_dialog(const std::string& answer_json) {
  return std::make_shared<AnsweringDialog>(answer_json);
}

// Answers {size} bytes (byte i is i mod 251) from a runtime worker thread, as
// the asset commands answer with a file's bytes.
void answer_test_bytes(AppHandle& app, Invocation& call) {
  asio::post(app.runtime().executor(), [call = std::move(call)]() mutable {
    const auto size = call.payload.find("size");
    if (size == call.payload.end() || !size->is_number_unsigned()) {
      call.responder.reject_text("tavik_test_bytes needs a whole `size`");
      return;
    }
    std::string bytes(size->get<std::size_t>(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    call.responder.resolve_bytes(std::move(bytes));
  });
}

CommandHandler test_command_handler(CommandHandler program) {
  return [program = std::move(program)](AppHandle& app, Invocation& call) {
    if (call.command == "tavik_test_bytes") {
      answer_test_bytes(app, call);
      return true;
    }
    if (call.command != "tavik_test_emit") return program ? program(app, call) : false;
    asio::post(app.runtime().executor(), [app, call = std::move(call)]() mutable {
      const auto name = call.payload.find("event");
      const std::string event = name != call.payload.end() && name->is_string() ? name->get<std::string>() : "";
      const auto payload = call.payload.find("payload");
      auto sent = app.emit(event, payload == call.payload.end() ? "null" : json::to_compact_text(*payload));
      if (sent) {
        call.responder.resolve_json("null");
      } else {
        call.responder.reject_text(sent.error());
      }
    });
    return true;
  };
}

}  // namespace tavik::platform::gtk
