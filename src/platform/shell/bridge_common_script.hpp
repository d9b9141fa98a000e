#pragma once

#include <string_view>

namespace tavik::platform {

// Script text that both shells' bridges paste inside their own function
// scope:
// - `readAnswer(response, shellName)`: the outcome of a command call from the shell's
//   response: the JSON answer, an ArrayBuffer for raw bytes, a thrown
//   rejection value (status 400), or a thrown Error naming the shell for any
//   other refusal;
// - the registry of event listeners (`listeners`, event name to a set of
//   handlers), `dispatch(name, payloadText)`, which hands the parsed payload
//   to every handler of that event, and `addListener(event, handler)`, which
//   registers the handler and returns the function that ends the subscription.
inline constexpr std::string_view kBridgeCommonScript = R"JS(
  async function readAnswer(response, shellName) {
    if (response.ok) {
      var type = (response.headers.get('Content-Type') || '').toLowerCase();
      if (type.indexOf('application/octet-stream') === 0) return response.arrayBuffer();
      return JSON.parse(await response.text());
    }
    var text = await response.text();
    if (response.status === 400) {
      var value;
      try {
        value = JSON.parse(text);
      } catch (error) {
        throw new Error(text);
      }
      throw value;
    }
    throw new Error(shellName + ' answered ' + response.status + ': ' + text);
  }

  var listeners = new Map();

  function dispatch(name, payloadText) {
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
        // Reported like any uncaught error, without stopping the others.
        setTimeout(function () { throw error; });
      }
    });
  }

  function addListener(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen() needs a handler function');
    var name = String(event);
    var handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Set();
      listeners.set(name, handlers);
    }
    // A wrapper of its own, so one handler listening twice is two entries.
    var entry = function (payload) { handler(payload); };
    handlers.add(entry);
    var active = true;
    return function unlisten() {
      if (!active) return;
      active = false;
      handlers.delete(entry);
      if (handlers.size === 0 && listeners.get(name) === handlers) listeners.delete(name);
    };
  }
)JS";

}  // namespace tavik::platform
