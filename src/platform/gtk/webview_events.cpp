#include "platform/gtk/webview_events.hpp"

#include <string>

#include "platform/gtk/main_thread.hpp"
#include "platform/text/utf8.hpp"

namespace tavik::platform::gtk {

Result<Unit, std::string> WebviewEvents::emit(std::string_view event, std::string_view payload_json) {
  if (event.empty()) return make_err(std::string("an event needs a name"));
  if (!is_valid_utf8(event) || !is_valid_utf8(payload_json)) {
    return make_err(std::string("an event's name and payload must be UTF-8 text"));
  }
  run_on_main_thread([this, name = std::string(event), payload = std::string(payload_json)] {
    if (view_ == nullptr) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "name", "s", name.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, "if (window.__TAVIK_SHELL_DELIVER__) window.__TAVIK_SHELL_DELIVER__(name, payload);", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return Unit{};
}

}  // namespace tavik::platform::gtk
