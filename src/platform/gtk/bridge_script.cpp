#include "platform/gtk/bridge_script.hpp"

#include "platform/json/json_writer.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::string_view kTokenMarker = "__TAVIK_TOKEN__";
constexpr std::string_view kInvokeMarker = "__TAVIK_INVOKE_PATH__";
constexpr std::string_view kHeaderMarker = "__TAVIK_TOKEN_HEADER__";
constexpr std::string_view kDragMarker = "__TAVIK_DRAG_ATTRIBUTE__";

constexpr std::string_view kSource = R"JS((function () {
  'use strict';
  var token = __TAVIK_TOKEN__;
  var invokePath = __TAVIK_INVOKE_PATH__;
  var tokenHeader = __TAVIK_TOKEN_HEADER__;
  var dragAttribute = __TAVIK_DRAG_ATTRIBUTE__;
  var listeners = new Map();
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
    if (response.ok) {
      var type = (response.headers.get('Content-Type') || '').toLowerCase();
      if (type.indexOf('application/octet-stream') === 0) return response.arrayBuffer();
      return JSON.parse(await response.text());
    }
    var text = await response.text();
    var value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      throw new Error(text);
    }
    throw value;
  }

  function deliver(name, payloadText) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    var payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      console.error('shell: event ' + name + ' carries no JSON', error);
      return;
    }
    Array.from(handlers).forEach(function (handler) {
      try {
        handler(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen() needs a handler function');
    var name = String(event);
    var handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Set();
      listeners.set(name, handlers);
    }
    var entry = function (payload) { handler(payload); };
    handlers.add(entry);
    var id = nextListener++;
    // The shell checks the subscription against the interface's permissions;
    // events are delivered to the page either way.
    invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: id }).catch(function (error) {
      console.warn('shell: listening to ' + name + ' was refused', error);
    });
    var active = true;
    return function unlisten() {
      if (!active) return;
      active = false;
      handlers.delete(entry);
      if (handlers.size === 0 && listeners.get(name) === handlers) listeners.delete(name);
    };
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
    value: deliver,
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

void replace(std::string& text, std::string_view marker, const std::string& value) {
  text.replace(text.find(marker), marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kSource);
  replace(script, kTokenMarker, json_string(token));
  replace(script, kInvokeMarker, json_string(kInvokePathPrefix));
  replace(script, kHeaderMarker, json_string(kTokenHeader));
  replace(script, kDragMarker, json_string(kDragRegionAttribute));
  return script;
}

}  // namespace tavik::platform::gtk
