#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/json/json_value.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/command_router.hpp"
#include "platform/update/updater.hpp"

namespace tavik::platform::update {

// Turns the "onEvent" argument of plugin:updater|download_and_install into
// the sink that carries the download's events to the page.
using DownloadChannel =
    std::function<Result<DownloadEventSink, std::string>(AppHandle& app, const json::Value& on_event)>;

// The default channel: "onEvent" is an event name the page listens to (1 to
// 128 of the characters A-Z a-z 0-9 - _ : / .), and each download event is
// emitted to it as the event's payload.
DownloadChannel app_event_channel();

// Adds "plugin:updater|check", "plugin:updater|download_and_install",
// "plugin:updater|download" and "plugin:updater|install". All run as tasks on the application's runtime; they answer
// with the updater's JSON, or reject with its error text as a JSON string.
void add_updater(PluginCommands& plugins, std::shared_ptr<Updater> updater,
                 DownloadChannel channel = app_event_channel());

}  // namespace tavik::platform::update
