/*
 * Builds the JavaScript bridge text from a fixed template: the events marker is replaced by the
 * common bridge script, inserted as code, and the token, invoke path prefix, token header name and
 * drag attribute each replace their marker as a JSON string. The script exposes invoke and listen
 * through a frozen window.__TAVIK_SHELL__ and exposes dispatch as window.__TAVIK_SHELL_DELIVER__.
 */
#include "platform/gtk/bridge_script.hpp"

#include "platform/json/json_writer.hpp"
#include "platform/shell/bridge_common_script.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::string_view kTokenMarker = "__TAVIK_TOKEN__";
constexpr std::string_view kInvokeMarker = "__TAVIK_INVOKE_PATH__";
constexpr std::string_view kHeaderMarker = "__TAVIK_TOKEN_HEADER__";
constexpr std::string_view kDragMarker = "__TAVIK_DRAG_ATTRIBUTE__";
constexpr std::string_view kEventsMarker = "__TAVIK_BRIDGE_EVENTS__";

// invoke POSTs its args as JSON to the invoke path plus the URL-encoded command, with the token in
// the header that the header marker names. listen registers the handler in the page first and
// returns its unlisten at once; a refused subscription is only logged. A left-button mousedown on
// an element carrying the drag attribute starts a window drag, or toggles maximize when detail is
// 2. Both window properties are non-writable and non-configurable, so later page script cannot
// replace them.
constexpr std::string_view kSource = R"JS((function () {
  'use strict';
  var token = __TAVIK_TOKEN__;
  var invokePath = __TAVIK_INVOKE_PATH__;
  var tokenHeader = __TAVIK_TOKEN_HEADER__;
  var dragAttribute = __TAVIK_DRAG_ATTRIBUTE__;
__TAVIK_BRIDGE_EVENTS__
  var nextListener = 1;

  async function invoke(command, args) {
    var headers = { 'Content-Type': 'application/json' };
    headers[tokenHeader] = token;
    var response = await fetch(invokePath + encodeURIComponent(String(command)), {
      method: 'POST',
      headers: headers,
      body: JSON.stringify(args === undefined ? {} : args),
      cache: 'no-store'
    });
    return readAnswer(response, 'the shell');
  }

  function listen(event, handler) {
    var unlisten = addListener(event, handler);
    // The shell checks the subscription against the interface's permissions;
    // events are delivered to the page either way.
    invoke('plugin:event|listen', { event: String(event), target: { kind: 'Any' }, handler: nextListener++ })
      .catch(function (error) { console.warn('shell: listening to ' + String(event) + ' was refused', error); });
    return unlisten;
  }

  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0) return;
    var target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute(dragAttribute)) return;
    event.preventDefault();
    var command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command, {}).catch(function (error) { console.warn('shell: ' + command + ' failed', error); });
  }, true);

  Object.defineProperty(window, '__TAVIK_SHELL__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false,
    configurable: false,
    writable: false
  });
  Object.defineProperty(window, '__TAVIK_SHELL_DELIVER__', {
    value: dispatch,
    enumerable: false,
    configurable: false,
    writable: false
  });
})();
)JS";

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped_string(out, text);
  return out;
}

// Only the first occurrence is replaced; a marker missing from the text makes find return npos,
// and std::string::replace then throws std::out_of_range.
void replace(std::string& text, std::string_view marker, const std::string& value) {
  text.replace(text.find(marker), marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kSource);
  script.replace(script.find(kEventsMarker), kEventsMarker.size(), kBridgeCommonScript);
  // Each value goes in as a quoted, escaped JSON string: a token abc, for example, yields `var
  // token = "abc";`.
  replace(script, kTokenMarker, json_string(token));
  replace(script, kInvokeMarker, json_string(kInvokePathPrefix));
  replace(script, kHeaderMarker, json_string(kTokenHeader));
  replace(script, kDragMarker, json_string(kDragRegionAttribute));
  return script;
}

}  // namespace tavik::platform::gtk
