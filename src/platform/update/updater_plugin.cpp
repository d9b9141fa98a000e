/*
 * Registers four updater commands. Each handler moves the invocation into a coroutine spawned on
 * the application's runtime, which awaits the shared Updater and settles the call through
 * answer(). The two download commands first turn the payload's "onEvent" into a DownloadEventSink
 * through the given channel. When that fails, the call is rejected at once and no task starts. The
 * default channel emits each progress event to the page under a checked event name.
 */
#include "platform/update/updater_plugin.hpp"

#include <optional>
#include <utility>

#include "platform/async/runtime.hpp"
#include "platform/json/json_writer.hpp"

namespace tavik::platform::update {

namespace {

// Accepts 1 to 128 ASCII letters, digits or - _ : / . so "updater:progress" passes while "" or "a
// b" fails.
bool is_event_name(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == ':' || c == '/' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

// Settles the call from the Result: a value is resolved as compact JSON text, and an error string
// is rejected as text.
void answer(Invocation& call, Result<json::Value, std::string> result) {
  if (result) {
    call.responder.resolve_json(json::to_compact_text(*result));
  } else {
    call.responder.reject_text(result.error());
  }
}

// Each task holds its own Updater pointer and takes the invocation by value, so both outlive the
// handler that spawned it.
asio::awaitable<void> run_check(std::shared_ptr<Updater> updater, Invocation call) {
  answer(call, co_await updater->check(std::move(call.payload)));
}

asio::awaitable<void> run_download_and_install(std::shared_ptr<Updater> updater, DownloadEventSink sink,
                                               Invocation call) {
  answer(call, co_await updater->download_and_install(std::move(call.payload), std::move(sink)));
}

asio::awaitable<void> run_download(std::shared_ptr<Updater> updater, DownloadEventSink sink, Invocation call) {
  answer(call, co_await updater->download(std::move(call.payload), std::move(sink)));
}

asio::awaitable<void> run_install(std::shared_ptr<Updater> updater, Invocation call) {
  answer(call, co_await updater->install(std::move(call.payload)));
}

// The sink named by the call's "onEvent", or none after rejecting the call.
std::optional<DownloadEventSink> open_channel(const DownloadChannel& channel, AppHandle& app, Invocation& call) {
  // A payload that is not an object, or has no "onEvent", yields a null value, which the default
  // channel refuses because it is not a string.
  const json::Value on_event =
      call.payload.is_object() && call.payload.contains("onEvent") ? call.payload["onEvent"] : json::Value();
  Result<DownloadEventSink, std::string> sink = channel(app, on_event);
  if (!sink) {
    call.responder.reject_text(sink.error());
    return std::nullopt;
  }
  return std::move(sink).value();
}

}  // namespace

DownloadChannel app_event_channel() {
  return [](AppHandle& app, const json::Value& on_event) -> Result<DownloadEventSink, std::string> {
    // Checked on every call, so a bad name rejects only that call.
    if (!on_event.is_string() || !is_event_name(on_event.get<std::string>())) {
      return make_err(
          std::string("the argument \"onEvent\" must name the event that receives the download's progress"));
    }
    // The sink keeps a clone of the handle: the download it reports on runs
    // detached, and may outlive the handle the call was given.
    return DownloadEventSink([app, name = on_event.get<std::string>()](const json::Value& event) mutable {
      // A page that went away misses the progress; the installation goes on.
      (void)app.emit(name, json::to_compact_text(event));
    });
  };
}

// open_channel must run before the call is moved into a task, because it may need that same call
// to reject.
void add_updater(PluginCommands& plugins, std::shared_ptr<Updater> updater, DownloadChannel channel) {
  plugins.add("plugin:updater|check", [updater](AppHandle& app, Invocation& call) {
    app.runtime().spawn(run_check(updater, std::move(call)));
  });
  plugins.add("plugin:updater|download_and_install", [updater, channel](AppHandle& app, Invocation& call) {
    if (std::optional<DownloadEventSink> sink = open_channel(channel, app, call)) {
      app.runtime().spawn(run_download_and_install(updater, std::move(*sink), std::move(call)));
    }
  });
  plugins.add("plugin:updater|download", [updater, channel](AppHandle& app, Invocation& call) {
    if (std::optional<DownloadEventSink> sink = open_channel(channel, app, call)) {
      app.runtime().spawn(run_download(updater, std::move(*sink), std::move(call)));
    }
  });
  plugins.add("plugin:updater|install", [updater](AppHandle& app, Invocation& call) {
    app.runtime().spawn(run_install(updater, std::move(call)));
  });
}

}  // namespace tavik::platform::update
