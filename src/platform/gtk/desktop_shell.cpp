#include "platform/gtk/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/files/app_folders.hpp"
#include "platform/files/private_folder.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/context_menu_filter.hpp"
#include "platform/gtk/gio_opener.hpp"
#include "platform/gtk/gtk_file_dialog.hpp"
#include "platform/gtk/instance_activation.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/navigation_lock.hpp"
#include "platform/gtk/process_restart.hpp"
#include "platform/gtk/scheme_response.hpp"
#include "platform/gtk/script_dialogs.hpp"
#ifdef TAVIK_TEST_MODE
#include "platform/gtk/test_mode.hpp"
#endif
#include "platform/gtk/toolkit_start_without_opengl.hpp"
#include "platform/gtk/web_process_watch.hpp"
#include "platform/gtk/web_rendering_without_gpu.hpp"
#include "platform/gtk/webview_events.hpp"
#include "platform/gtk/window_icon.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/asset_serving.hpp"
#include "platform/shell/call_gate.hpp"
#include "platform/shell/call_token.hpp"
#include "platform/text/percent_decode.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::size_t kMaxCallBytes = 64u * 1024u * 1024u;

struct RequestRef {
  void operator()(WebKitURISchemeRequest* request) const { g_object_unref(request); }
};

std::shared_ptr<WebKitURISchemeRequest> hold(WebKitURISchemeRequest* request) {
  return std::shared_ptr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), RequestRef{});
}

class DesktopShell {
 public:
  DesktopShell(ShellDescription description, ShellHooks hooks, std::optional<TestModeOptions> test_mode,
               std::unique_ptr<PreparedWindowIcon> prepared_icon, std::vector<std::string> own_variables)
      : description_(std::move(description)),
        hooks_(std::move(hooks)),
        test_mode_(std::move(test_mode)),
        token_(new_call_token()),
        origin_(description_.scheme + "://" + description_.host),
        navigation_(
            origin_, [this](const std::string& uri) { return description_.access->url_in_scope(uri); },
            [this](const std::string& uri) {
              if (auto opened = GioOpener(own_variables_).open_url(uri); !opened)
                std::fprintf(stderr, "%s\n", opened.error().c_str());
            }),
        events_(std::make_shared<WebviewEvents>()),
        app_(resolve_app_data_dir(description_.application_id), runtime_, events_, hooks_.app_data_pin),
        prepared_icon_(std::move(prepared_icon)),
        own_variables_(std::move(own_variables)) {}

  void before_exit() {
    if (hooks_.before_exit) hooks_.before_exit(app_);
  }

  void start(char** argv) {
    argv_ = argv;
    make_private_folders();
    if (hooks_.manage_state) hooks_.manage_state(app_);
    // The loop's ready event: the window comes first, then set-up.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<DesktopShell*>(self)->ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

 private:
  void ready() {
    create_window();
    // The page is asked for at once, so that WebKit starts its processes
    // while set-up runs. Its requests are answered on this thread, which
    // set-up holds until it returns: no call can reach the handler before
    // set-up is done.
    load_start_page();
    if (hooks_.setup) {
      if (auto done = hooks_.setup(app_); !done) {
        exit_now(101, "Failed to setup app: error encountered during setup hook: " + done.error());
      }
    }
    // A later start on this folder finds it locked and asks this program to
    // show itself instead. Registering waits on the session bus, so it comes
    // after what the window needs first.
    if (const auto& folder = app_.app_data_dir()) {
      activation_ = ActivationListener::listen(description_.application_id, folder.value(),
                                               [window = window_] { gtk_window_present(window); });
    }
  }

  // The start page goes along with the navigation instead of answering the
  // page's first request: that answer would be handed over on this thread,
  // which is busy drawing the window's first frames just then, and every
  // other file of the page is asked for only once the start page is in. Its
  // address, and so its origin and the addresses of everything it loads, are
  // the same either way.
  void load_start_page() {
    const std::string address = origin_ + "/" + description_.window.url;
    if (description_.assets != nullptr) {
      auto page = serve_asset(*description_.assets, "/" + description_.window.url);
      if (page && page->content_type == "text/html") {
        GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
        webkit_web_view_load_bytes(view_, bytes, "text/html", "UTF-8", address.c_str());
        g_bytes_unref(bytes);
        return;
      }
    }
    webkit_web_view_load_uri(view_, address.c_str());
  }

  // The application folder holds the user's key, images and outputs. It is
  // made owner-only before anything writes under it, WebKit's storage
  // included, since a folder made by whoever comes first would follow the
  // umask. A folder that exists keeps the mode its owner gave it.
  void make_private_folders() {
    const auto& folder = app_.app_data_dir();
    if (!folder) return;
    for (const std::filesystem::path& path : {folder.value(), webview_folder()}) {
      if (auto made = create_private_folder(path); !made) {
        std::fprintf(stderr, "the folder %s could not be made: %s\n", path.c_str(), made.error().c_str());
      }
    }
  }

  std::filesystem::path webview_folder() const { return app_.app_data_dir().value() / "webview"; }

  // Until set-up sets the full-size icon the window shows the small one, so
  // it never appears with the toolkit's generic icon.
  void set_default_icon() {
    const std::uint32_t size = description_.default_icon_size;
    if (auto set = set_window_icon_rgba(window_, size, size, description_.default_icon_rgba); !set) {
      std::fprintf(stderr, "the default window icon was not set: %s\n", set.error().c_str());
    }
  }

  WebKitWebContext* create_web_context() {
    // The page's storage (the theme in localStorage among it) is kept in the
    // application's folder rather than WebKit's default per-program folder.
    WebKitWebsiteDataManager* data = nullptr;
    if (app_.app_data_dir()) {
      const std::string base = webview_folder().string();
      const std::string data_dir = base + "/data";
      const std::string cache_dir = base + "/cache";
      data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                             cache_dir.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One page that never navigates away and whose answers are never stored:
    // the caches of a browser (pages kept for going back, resources kept in
    // memory for other pages) would only hold memory.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        web_context, description_.scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<DesktopShell*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // A secure context, so the page may use the clipboard.
    webkit_security_manager_register_uri_scheme_as_secure(security, description_.scheme.c_str());
    return web_context;
  }

  void create_window() {
    const WindowDescription& config = description_.window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, static_cast<gint>(config.width), static_cast<gint>(config.height));
    GdkGeometry limits{};
    limits.min_width = static_cast<gint>(config.min_width);
    limits.min_height = static_cast<gint>(config.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
    set_default_icon();
    if (config.maximized) gtk_window_maximize(window_);

    const GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                             config.background.blue / 255.0, config.background.alpha / 255.0};
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", config.background.red,
                  config.background.green, config.background.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(token_);
    const std::string allowed = origin_ + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (test_mode_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    WebKitWebContext* web_context = create_web_context();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "settings", settings, nullptr));
    g_object_unref(web_context);
    g_object_unref(content);
    g_object_unref(settings);
    webkit_web_view_set_background_color(view_, &background);
    events_->attach(view_);

    navigation_.attach(view_);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    main_window_ = std::make_shared<MainWindow>(config.label, window_, std::move(prepared_icon_));
    main_window_->watch_pointer(GTK_WIDGET(view_));
    app_.add_window(main_window_);
    install_plugins();
    std::function<void(WebKitContextMenu*)> menu_shown;
#ifdef TAVIK_TEST_MODE
    if (test_mode_) {
      test_driver_ = std::make_unique<TestDriver>(*test_mode_, view_, window_);
      menu_shown = [driver = test_driver_.get()](WebKitContextMenu* menu) { driver->report_menu(menu); };
    }
#endif
    // After the test driver, whose flags may answer the page's questions.
    attach_script_dialogs(view_, window_);
    attach_context_menu_filter(view_, std::move(menu_shown));
    web_process_watch_ = std::make_unique<WebProcessWatch>(view_, window_);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void install_plugins() {
    ShellBackends backends;
    backends.dialog = std::make_shared<GtkFileDialog>(window_);
#ifdef TAVIK_TEST_MODE
    if (test_mode_ && test_mode_->dialog_answer) backends.dialog = test_dialog(*test_mode_->dialog_answer);
#endif
    backends.opener = std::make_shared<GioOpener>(own_variables_);
    backends.window = main_window_;
    backends.process = std::make_shared<ProcessRestart>(own_variables_, [this] { before_exit(); });
    backends.open_path_scope = hooks_.open_path_scope;
    register_shell_plugins(plugins_, backends, description_.access);
    if (hooks_.add_plugins) hooks_.add_plugins(plugins_, app_);
    plugins_.restrict_to(description_.access, CallOrigin{main_window_->label(), ExecutionContext::Local});
  }

  void serve(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!navigation_.is_own_address(uri) || webkit_uri_scheme_request_get_web_view(request) != view_) {
      finish_request_text(request, 403, "this address is not served");
      return;
    }
    std::string_view path = std::string_view(uri).substr(origin_.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.starts_with(kInvokePathPrefix)) {
      invoke(request, path.substr(kInvokePathPrefix.size()));
      return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
      finish_request_text(request, 405, "method not allowed");
      return;
    }
    auto served = serve_asset(*description_.assets, path);
    if (!served) {
      finish_request_text(request, 404, "asset not found");
      return;
    }
    std::string type = served->content_type;
    if (type.starts_with("text/")) type += "; charset=utf-8";
    finish_request(request, 200, type, std::string(served->body.begin(), served->body.end()));
  }

  // A call is taken only with this run's token and from our own origin; any
  // other request is refused before anything is read or run.
  void invoke(WebKitURISchemeRequest* request, std::string_view encoded_command) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [headers](const char* name) -> std::optional<std::string_view> {
      const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
      if (value == nullptr) return std::nullopt;
      return std::string_view(value);
    };
    if (auto refusal = refuse_call(method != nullptr ? method : "", header(std::string(kTokenHeader).c_str()),
                                   header("Origin"), token_, origin_)) {
      finish_request_text(request, refusal->status, refusal->message);
      return;
    }
    auto command = percent_decode_strict(encoded_command);
    if (!command) {
      finish_request_text(request, 400, "the command name is not correctly percent-encoded");
      return;
    }
    auto body = read_request_body(request, kMaxCallBytes);
    if (!body) {
      finish_request_text(request, 413, "the arguments cannot be read or are too large");
      return;
    }
    json::Value args = json::Value::object();
    if (!body->empty()) {
      auto parsed = json::parse_text(*body);
      if (!parsed || !parsed->is_object()) {
        finish_request_text(request, 400, "the arguments must be a JSON object");
        return;
      }
      args = std::move(parsed).value();
    }

    // The answer may come from any thread; the request is finished on the
    // main thread, which is where WebKit wants it.
    auto held = hold(request);
    Invocation call{std::move(*command), std::move(args), Responder([held](Answer answer) {
                      run_on_main_thread([held, answer = std::move(answer)]() mutable {
                        switch (answer.kind) {
                          case Answer::Kind::Json:
                            finish_request(held.get(), 200, "application/json", std::move(answer.body));
                            break;
                          case Answer::Kind::Bytes:
                            finish_request(held.get(), 200, "application/octet-stream", std::move(answer.body));
                            break;
                          case Answer::Kind::Rejected:
                            finish_request(held.get(), 400, "application/json", std::move(answer.body));
                            break;
                        }
                      });
                    })};
    try {
      route_invocation(app_, plugins_, handler(), std::move(call));
    } catch (...) {
      // The call's responder, destroyed on the way out, has rejected it.
    }
  }

  CommandHandler handler() {
#ifdef TAVIK_TEST_MODE
    if (test_mode_) return test_command_handler(hooks_.handler);
#endif
    return hooks_.handler;
  }

  ShellDescription description_;
  ShellHooks hooks_;
  std::optional<TestModeOptions> test_mode_;
  const std::string token_;
  const std::string origin_;
  NavigationLock navigation_;
  Runtime runtime_;
  std::shared_ptr<WebviewEvents> events_;
  AppHandle app_;
  PluginCommands plugins_;
  char** argv_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<MainWindow> main_window_;
  std::unique_ptr<WebProcessWatch> web_process_watch_;
  std::unique_ptr<ActivationListener> activation_;
  std::unique_ptr<PreparedWindowIcon> prepared_icon_;
  // Set in this process for WebKit; the programs it opens or restarts do not
  // inherit them.
  std::vector<std::string> own_variables_;
#ifdef TAVIK_TEST_MODE
  std::unique_ptr<TestDriver> test_driver_;
#endif
};

}  // namespace

void exit_now(int status, const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void run_desktop_shell(ShellDescription description, ShellHooks hooks, int argc, char** argv,
                       std::optional<TestModeOptions> test_mode) {
  // First, while no other thread runs: it may set variables that the
  // toolkit and WebKit's processes read.
  std::vector<std::string> own_variables = adapt_web_rendering_without_gpu();
  // For the toolkit's own start: it ends once the display is open.
  auto toolkit_start = std::make_unique<ToolkitStartWithoutOpenGl>();
  if (toolkit_start->active()) own_variables.emplace_back(ToolkitStartWithoutOpenGl::kVariable);
  // The window's class is the application identifier, the name of the
  // installed desktop entry, so that docks and task bars match the window to
  // the entry and its icon.
  // No application name: GDK would title its hidden leader window with it,
  // and that window would then pass for the main one by its title.
  g_set_prgname(description.application_id.c_str());
  // Set-up gives the window the application icon; its list is scaled
  // meanwhile, on a processor that the toolkit's and WebKit's start leave
  // free.
  std::unique_ptr<PreparedWindowIcon> prepared_icon;
  if (description.assets != nullptr && !description.assets->window_icon_png().empty()) {
    prepared_icon = std::make_unique<PreparedWindowIcon>(description.assets->window_icon_png());
  }
  // Without a display there is nothing to show the interface in, which is
  // the same as a missing webview.
  const bool display_opened = gtk_init_check(&argc, &argv);
  toolkit_start.reset();
  if (!display_opened) {
    const char* display = g_getenv("DISPLAY");
    exit_now(101, std::string("Failed to setup app: cannot open display: ") + (display ? display : ""));
  }
  // Set once GTK is up, since its start derives the class from the name.
  gdk_set_program_class(description.application_id.c_str());
  // The shell lives as long as the process, which ends without unwinding.
  auto* shell = new DesktopShell(std::move(description), std::move(hooks), std::move(test_mode),
                                 std::move(prepared_icon), std::move(own_variables));
  shell->start(argv);
  gtk_main();
  // Closing the window ends the process at once: workers that wait in a
  // request are not joined, and nothing of the program runs at exit but
  // the hook that names what this cuts short.
  shell->before_exit();
  exit_now(0);
}

}  // namespace tavik::platform::gtk
