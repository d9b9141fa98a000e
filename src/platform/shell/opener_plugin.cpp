/*
 * Registers the opener commands, which hand an address, a path or a list of items to the Opener
 * backend once the call has been checked. Each handler first reads its argument, which text_arg or
 * refuse_named_program may reject. It then checks scope and only after that calls the opener,
 * whose result answer turns into the reply. A missing opener, checker or path scope makes the
 * command reject instead of open.
 */
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/shell/plugin_registration.hpp"

namespace tavik::platform::plugins {

namespace {

// The text under `key`, or nothing after rejecting the call.
std::optional<std::string> text_arg(Invocation& call, std::string_view key) {
  // The command's short name for messages: "plugin:opener|open_url" gives "open_url". With no '|'
  // find gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string command = call.command.substr(call.command.find('|') + 1);
  const auto it = call.payload.is_object() ? call.payload.find(key) : call.payload.end();
  if (it == call.payload.end()) {
    call.responder.reject_text("command " + command + " missing required key " + std::string(key));
    return std::nullopt;
  }
  if (!it->is_string()) {
    call.responder.reject_text("invalid args `" + std::string(key) + "` for command `" + command +
                               "`: expected a text");
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The scope names no application, so only the system's default handler may
// be asked; a named one is refused rather than silently ignored.
bool refuse_named_program(Invocation& call) {
  const auto it = call.payload.is_object() ? call.payload.find("with") : call.payload.end();
  // A "with" that is absent or JSON null asks for the default handler and passes; any other value
  // is refused.
  if (it == call.payload.end() || it->is_null()) return false;
  call.responder.reject_text("Not allowed to open with a named program: only the system's default handler is used");
  return true;
}

void answer(Invocation& call, const Result<Unit, std::string>& done) {
  if (done) {
    call.responder.resolve_json("null");
  } else {
    call.responder.reject_text(done.error());
  }
}

}  // namespace

void add_opener(PluginCommands& plugins, std::shared_ptr<Opener> opener, PathScope path_scope,
                std::shared_ptr<const AccessChecker> checker) {
  plugins.add("plugin:opener|open_url", [opener, checker](AppHandle&, Invocation& call) {
    auto url = text_arg(call, "url");
    if (!url || refuse_named_program(call)) return;
    // With no checker every address is refused, so a missing scope never opens anything.
    if (!checker || !checker->url_in_scope(*url)) {
      call.responder.reject_text("Not allowed to open url " + *url);
      return;
    }
    answer(call, opener ? opener->open_url(*url) : make_err(std::string("no opener is available")));
  });

  plugins.add("plugin:opener|open_path", [opener, path_scope](AppHandle& app, Invocation& call) {
    auto path = text_arg(call, "path");
    if (!path || refuse_named_program(call)) return;
    if (!path_scope) {
      call.responder.reject_text("Not allowed to open path " + *path);
      return;
    }
    // The scope's reason is added to the refusal, so the page learns why it was refused.
    if (auto allowed = path_scope(app, *path); !allowed) {
      call.responder.reject_text("Not allowed to open path " + *path + ": " + allowed.error());
      return;
    }
    answer(call, opener ? opener->open_path(*path) : make_err(std::string("no opener is available")));
  });

  plugins.add("plugin:opener|reveal_item_in_dir", [opener](AppHandle&, Invocation& call) {
    const auto it = call.payload.is_object() ? call.payload.find("paths") : call.payload.end();
    if (it == call.payload.end()) {
      call.responder.reject_text("command reveal_item_in_dir missing required key paths");
      return;
    }
    // An empty list is rejected as well, so a success always means at least one item was shown.
    if (!it->is_array() || it->empty()) {
      call.responder.reject_text("invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths");
      return;
    }
    std::vector<std::filesystem::path> paths;
    for (const json::Value& entry : *it) {
      if (!entry.is_string()) {
        call.responder.reject_text("invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths");
        return;
      }
      // Only an existing item named by an absolute path is shown: a relative
      // one would depend on the program's working folder.
      const std::filesystem::path path = entry.get<std::string>();
      std::error_code error;
      // symlink_status judges a link itself, so a link whose target is gone still counts as
      // existing. With the error_code overload a failed lookup gives an unknown status, which
      // exists treats as absent instead of throwing.
      if (!path.is_absolute() || !std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        call.responder.reject_text("Not allowed to reveal " + path.string() +
                                   ": only an existing item named by an absolute path can be shown");
        return;
      }
      paths.push_back(path);
    }
    if (!opener) {
      call.responder.reject_text("no opener is available");
      return;
    }
    // Every entry was checked above before any is shown. A backend failure partway through still
    // leaves the earlier items revealed while the call is rejected.
    for (const auto& path : paths) {
      if (auto shown = opener->reveal_item(path); !shown) {
        call.responder.reject_text(shown.error());
        return;
      }
    }
    call.responder.resolve_json("null");
  });
}

}  // namespace tavik::platform::plugins
