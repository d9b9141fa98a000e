#include "platform/gtk/test_mode.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <asio/post.hpp>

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

}  // namespace

TestDriver::TestDriver(TestModeOptions options, WebKitWebView* view, GtkWindow* window)
    : options_(std::move(options)), view_(view), window_(window) {
  // A test can end a program it did not start itself (after a restart).
  print_line("TEST-PID", std::to_string(getpid()));
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<TestDriver*>(self)->page_loaded();
                   }),
                   this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
                     auto* driver = static_cast<TestDriver*>(self);
                     print_line("TEST-SCRIPT-DIALOG", webkit_script_dialog_get_message(dialog));
                     if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(dialog,
                                                                  driver->options_.confirm_answer.value_or(false));
                     }
                     return TRUE;
                   }),
                   this);
  g_unix_signal_add(SIGUSR1, +[](gpointer window) -> gboolean {
    gtk_window_close(static_cast<GtkWindow*>(window));
    return G_SOURCE_CONTINUE;
  }, window_);
}

void TestDriver::page_loaded() {
  if (started_) return;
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
    asio::post(app.runtime().executor(), [&app, call = std::move(call)]() mutable {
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
