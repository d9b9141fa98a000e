/*
 * Serves the page's event plug-in commands. Each handler first checks the event name with
 * event_name, which rejects the call itself when the name is bad and so leaves the handler nothing
 * to answer. listen hands out subscription numbers from a counter that its handler captures,
 * unlisten only checks the name, and emit and emit_to share one handler that passes the payload's
 * JSON text to the app.
 */
#include <atomic>
#include <memory>
#include <string>

#include "platform/json/json_writer.hpp"
#include "platform/shell/plugin_registration.hpp"

namespace tavik::platform::plugins {

namespace {

std::optional<std::string> event_name(Invocation& call, std::string_view command) {
  // A payload that is not an object is treated like one without the key, so it gets the
  // missing-key rejection.
  const auto it = call.payload.is_object() ? call.payload.find("event") : call.payload.end();
  if (it == call.payload.end()) {
    call.responder.reject_text("command " + std::string(command) + " missing required key event");
    return std::nullopt;
  }
  // The names the page may use: letters, digits and "-", "/", ":", "_".
  const bool valid = it->is_string() && !it->get_ref<const std::string&>().empty() &&
                     it->get_ref<const std::string&>().find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/:_") == std::string::npos;
  if (!valid) {
    call.responder.reject_text("invalid args `event` for command `" + std::string(command) +
                               "`: an event name holds only letters, digits and - / : _");
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

void add_event(PluginCommands& plugins) {
  // Every event reaches the page; a subscription is kept by the page's own
  // bridge, so the shell hands out only its number.
  auto next_id = std::make_shared<std::atomic<std::uint64_t>>(1);
  // The counter is shared by every copy of this handler, so the first listen answers 1 and the
  // next one 2.
  plugins.add("plugin:event|listen", [next_id](AppHandle&, Invocation& call) {
    if (!event_name(call, "listen")) return;
    call.responder.resolve_json(std::to_string(next_id->fetch_add(1)));
  });
  plugins.add("plugin:event|unlisten", [](AppHandle&, Invocation& call) {
    if (!event_name(call, "unlisten")) return;
    call.responder.resolve_json("null");
  });
  auto emit = [](AppHandle& app, Invocation& call) {
    auto name = event_name(call, "emit");
    if (!name) return;
    const auto payload = call.payload.find("payload");
    // With no payload key the event carries JSON null. emit_to reads no other key, so it behaves
    // exactly as emit.
    const std::string text = payload == call.payload.end() ? std::string("null") : json::to_compact_text(*payload);
    if (auto sent = app.emit(*name, text); !sent) {
      call.responder.reject_text(sent.error());
      return;
    }
    call.responder.resolve_json("null");
  };
  plugins.add("plugin:event|emit", emit);
  plugins.add("plugin:event|emit_to", emit);
}

}  // namespace tavik::platform::plugins
