#pragma once

#include <webkit2/webkit2.h>

#include "platform/shell/event_sink.hpp"

namespace tavik::platform::gtk {

// Delivers events to the page from any thread: each is handed to the main
// thread and passed to the page's bridge as values, never as script text.
// Events before the view exists, or before its page listens, go nowhere.
class WebviewEvents : public EventSink {
 public:
  void attach(WebKitWebView* view) { view_ = view; }
  Result<Unit, std::string> emit(std::string_view event, std::string_view payload_json) override;

 private:
  WebKitWebView* view_ = nullptr;  // set once on the main thread, read there
};

}  // namespace tavik::platform::gtk
