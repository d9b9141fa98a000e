#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/shell/app_window.hpp"
#include "platform/shell/event_sink.hpp"
#include "platform/shell/managed_state.hpp"

namespace tavik::platform {

// Only referred to here: the event loop's header pulls in most of asio, which
// the many units that see this handle mostly do not use.
class Runtime;

// The running application as commands and services see it: its folder, its
// event channel to the page, its managed state and the runtime.
class AppHandle {
 public:
  AppHandle(Result<std::filesystem::path, std::string> app_data_dir, Runtime& runtime,
            std::shared_ptr<EventSink> events)
      : app_data_dir_(std::move(app_data_dir)), runtime_(runtime), events_(std::move(events)) {}

  const Result<std::filesystem::path, std::string>& app_data_dir() const { return app_data_dir_; }
  Runtime& runtime() { return runtime_; }
  ManagedState& state() { return state_; }

  // The shell's windows, added by the shell before set-up runs; nothing when
  // no window has `label` (as in the loopback test shell).
  void add_window(std::shared_ptr<AppWindow> window) { windows_.push_back(std::move(window)); }
  std::shared_ptr<AppWindow> window(std::string_view label) const {
    for (const auto& window : windows_) {
      if (window->label() == label) return window;
    }
    return nullptr;
  }

  Result<Unit, std::string> emit(std::string_view event, std::string_view payload_json) {
    if (!events_) return make_err(std::string("no window to deliver the event to"));
    return events_->emit(event, payload_json);
  }

 private:
  Result<std::filesystem::path, std::string> app_data_dir_;
  Runtime& runtime_;
  std::shared_ptr<EventSink> events_;
  ManagedState state_;
  std::vector<std::shared_ptr<AppWindow>> windows_;
};

}  // namespace tavik::platform
