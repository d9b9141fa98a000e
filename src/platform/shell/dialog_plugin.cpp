/*
 * Reads the page's arguments for "plugin:dialog|open" into OpenDialogOptions and registers that
 * command. Arguments are validated completely before the dialog is asked, and the first check that
 * fails gives the rejection text. The dialog answers through a callback that may run later, so the
 * responder is moved into shared ownership that the callback keeps.
 */
#include <memory>
#include <string>
#include <utility>

#include "platform/json/json_writer.hpp"
#include "platform/shell/plugin_registration.hpp"
#include "platform/text/ascii_text.hpp"

namespace tavik::platform {

// Each ASCII letter becomes a bracket of both cases, and glob characters are bracketed alone, e.g.
// "Mp3" gives "*.[mM][pP]3" and "a*" gives "*.[aA][*]".
std::string extension_glob(std::string_view extension) {
  std::string glob = "*.";
  for (char c : extension) {
    const char lower = ascii_lower(c);
    const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower;
    if (lower != upper) {
      glob += '[';
      glob += lower;
      glob += upper;
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

namespace {

Err<std::string> invalid(std::string_view what) {
  return make_err("invalid args `options` for command `open`: " + std::string(what));
}

}  // namespace

Result<OpenDialogOptions, std::string> read_open_dialog_options(const json::Value& payload) {
  OpenDialogOptions options;
  if (!payload.is_object()) return invalid("the arguments are not an object");
  const auto found = payload.find("options");
  // Absent or null options leave every default in place.
  if (found == payload.end() || found->is_null()) return options;
  const json::Value& value = *found;
  if (!value.is_object()) return invalid("expected an object");

  // Both readers treat a missing or null key as unset and fail only on a value of the wrong type.
  auto read_bool = [&](const char* key, bool& out) -> bool {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  auto read_text = [&](const char* key, std::optional<std::string>& out) -> bool {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!read_bool("multiple", options.multiple)) return invalid("`multiple` must be true or false");
  if (!read_bool("directory", options.directory)) return invalid("`directory` must be true or false");
  if (!read_text("title", options.title)) return invalid("`title` must be a text");
  if (!read_text("defaultPath", options.default_path)) return invalid("`defaultPath` must be a text");

  const auto filters = value.find("filters");
  if (filters != value.end() && !filters->is_null()) {
    if (!filters->is_array()) return invalid("`filters` must be a list");
    // An empty filter list or an empty extension list is accepted; each filter is checked whole
    // before the next one is read.
    for (const json::Value& entry : *filters) {
      if (!entry.is_object()) return invalid("every filter must be an object");
      const auto name = entry.find("name");
      const auto extensions = entry.find("extensions");
      if (name == entry.end() || !name->is_string()) return invalid("every filter needs a text `name`");
      if (extensions == entry.end() || !extensions->is_array()) {
        return invalid("every filter needs a list of `extensions`");
      }
      DialogFilter filter{name->get<std::string>(), {}};
      for (const json::Value& extension : *extensions) {
        if (!extension.is_string()) return invalid("every extension must be a text");
        filter.extensions.push_back(extension.get<std::string>());
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

namespace plugins {

void add_dialog(PluginCommands& plugins, std::shared_ptr<FileDialog> dialog) {
  plugins.add("plugin:dialog|open", [dialog](AppHandle&, Invocation& call) {
    auto options = read_open_dialog_options(call.payload);
    if (!options) {
      call.responder.reject_text(options.error());
      return;
    }
    // Checked after the arguments, so malformed arguments get their own message even when no
    // dialog exists.
    if (!dialog) {
      call.responder.reject_text("no file dialog is available");
      return;
    }
    const bool multiple = options->multiple;
    // The flag is copied because the callback outlives this call's options; the responder is
    // shared so the callback can answer after the handler has returned.
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    dialog->open(*options, [responder, multiple](DialogChoice choice) {
      // A cancelled dialog answers null; one path is a text unless several
      // were asked for.
      json::Value answer = nullptr;
      // With multiple set, any choice answers a list, even one path or none; otherwise the first
      // path, or null when the choice is empty or cancelled.
      if (choice && multiple) {
        answer = json::Value::array();
        for (auto& path : *choice) answer.push_back(std::move(path));
      } else if (choice && !choice->empty()) {
        answer = std::move(choice->front());
      }
      responder->resolve_json(json::to_compact_text(answer));
    });
  });
}

}  // namespace plugins

}  // namespace tavik::platform
