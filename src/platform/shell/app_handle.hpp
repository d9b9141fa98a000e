#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/folder_pin.hpp"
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
//
// A copy is a clone: it shares the one application behind it, and keeps it
// alive. A task that runs detached holds a clone, so the application it uses
// stays there however long the task runs, even past the owner of the handle
// it started from. The runtime must outlive every clone, which it does as
// long as clones are kept only by its tasks and by the shell that owns it;
// a managed value that kept one would keep the application alive for ever.
class AppHandle {
 public:
  // `app_data_pin`, when it pins anything, is the folder that the program
  // holds under the name `app_data_dir`.
  AppHandle(Result<std::filesystem::path, std::string> app_data_dir, Runtime& runtime,
            std::shared_ptr<EventSink> events, FolderPin app_data_pin = {})
      : shared_(
            std::make_shared<Shared>(std::move(app_data_dir), runtime, std::move(events), std::move(app_data_pin))) {}
  // No moves: a moved-from handle would lead nowhere, so moving copies.
  AppHandle(const AppHandle&) = default;
  AppHandle& operator=(const AppHandle&) = default;

  // The application's folder, asked for afresh before each use: once its
  // name no longer leads to the pinned folder, the pin's refusal instead.
  Result<std::filesystem::path, std::string> app_data_dir() const {
    if (shared_->app_data_dir) {
      if (auto pinned = shared_->app_data_pin.check(); !pinned) return make_err(std::move(pinned).error());
    }
    return shared_->app_data_dir;
  }
  // For what keeps a path under the folder to use later (the database, the
  // default output folder): it checks the same pin before each use.
  const FolderPin& app_data_pin() const { return shared_->app_data_pin; }
  Runtime& runtime() { return shared_->runtime; }
  ManagedState& state() { return shared_->state; }

  // The shell's windows, added by the shell before set-up runs; nothing when
  // no window has `label` (as in the loopback test shell).
  void add_window(std::shared_ptr<AppWindow> window) { shared_->windows.push_back(std::move(window)); }
  std::shared_ptr<AppWindow> window(std::string_view label) const {
    for (const auto& window : shared_->windows) {
      if (window->label() == label) return window;
    }
    return nullptr;
  }

  Result<Unit, std::string> emit(std::string_view event, std::string_view payload_json) {
    if (!shared_->events) return make_err(std::string("no window to deliver the event to"));
    return shared_->events->emit(event, payload_json);
  }

 private:
  struct Shared {
    Shared(Result<std::filesystem::path, std::string> dir, Runtime& rt, std::shared_ptr<EventSink> sink, FolderPin pin)
        : app_data_dir(std::move(dir)), app_data_pin(std::move(pin)), runtime(rt), events(std::move(sink)) {}

    Result<std::filesystem::path, std::string> app_data_dir;
    FolderPin app_data_pin;
    Runtime& runtime;
    std::shared_ptr<EventSink> events;
    ManagedState state;
    std::vector<std::shared_ptr<AppWindow>> windows;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace tavik::platform
