/*
 * Serves the interface over HTTP on the loopback address for tests: pages with an injected script
 * that provides invoke and listen, command calls under /invoke/, server-sent events at /events,
 * and test control routes. Each accepted socket gets its own strand and a serve coroutine that
 * reads a request head, plans its route, reads the body and writes one response. Command answers
 * wait in a PendingAnswer; events go from the EventHub to every EventClient. Every spawned
 * coroutine is counted, and stop() cancels waits, closes sockets and blocks until the count
 * reaches zero.
 */
#include "support/loopback_server.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/async/cancellation_token.hpp"
#include "platform/async/wake_event.hpp"
#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/shell/asset_serving.hpp"
#include "platform/shell/bridge_common_script.hpp"
#include "platform/shell/call_token.hpp"
#include "platform/shell/event_sink.hpp"
#include "platform/shell/invocation.hpp"
#include "platform/shell/responder.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/percent_decode.hpp"
#include "support/http_server_core.hpp"

namespace tavik::loopback {

namespace {

namespace http_server = testing::http_server;
using asio::ip::tcp;
using platform::Answer;
using platform::WakeEvent;
using platform::WakeReason;

// The part of a path after this prefix is the name looked up among the registered control
// handlers.
constexpr std::string_view kControlPrefix = "/__test/";

// ---------------------------------------------------------------- HTTP text

using http_server::Refusal;
using http_server::RequestHead;

// The page is served to a browser and nothing else, so nothing else is taken.
const http_server::RequestRules kRules{http_server::Leniency::Strict, kMaxHeadBytes, kMaxBodyBytes, 100};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
  bool close = false;
  bool head_only = false;  // a HEAD request: the length is announced, the body left out
};

// The body is a bare JSON string literal: the message not found becomes "not found" with its
// quotes.
Response json_message(int status, std::string_view message) {
  std::string body;
  json::append_escaped_string(body, message);
  return Response{status, "application/json", std::move(body)};
}

// The status line and the header fields, up to the blank line; the body
// goes out from where it is (see write_response).
std::string serialize_head(const Response& response) {
  std::string out = http_server::status_line(response.status);
  if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  // The length is always the body's size, even for HEAD, so a HEAD response announces the length
  // of the body it leaves out.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (response.close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// A command's answer may be a whole file: it is written behind its head
// without being copied there.
asio::awaitable<bool> write_response(asio::ip::tcp::socket& socket, const Response& response) {
  const std::string head = serialize_head(response);
  // For HEAD an empty view is passed, so only the head goes out.
  co_return co_await http_server::write_all(socket, head,
                                            response.head_only ? std::string_view() : std::string_view(response.body));
}

// ------------------------------------------------------------------- events

// One /events client's queue of formatted events.
class EventClient {
 public:
  // Once the client is closed a push is dropped; the parked wake event is taken out under the lock
  // and fired after the lock is released.
  void push(const std::string& message) {
    std::shared_ptr<WakeEvent> waiting;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      pending_.push_back(message);
      // Moving clears waiting_, so each park is woken at most once, and later pushes only queue
      // until the stream parks again.
      waiting = std::move(waiting_);
    }
    if (waiting) waiting->fire(WakeReason::Notified);
  }

  void close() {
    std::shared_ptr<WakeEvent> waiting;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiting = std::move(waiting_);
    }
    // A close wakes a parked stream with Cancelled; its next take_or_park returns nothing, and the
    // stream loop ends.
    if (waiting) waiting->fire(WakeReason::Cancelled);
  }

  // Everything queued, or nothing with `wake` registered for the next push.
  // One lock covers both, so an event pushed in between cannot be missed.
  std::optional<std::string> take_or_park(const std::shared_ptr<WakeEvent>& wake) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    std::string batch;
    for (const auto& message : pending_) batch += message;
    pending_.clear();
    // The stream only parks when nothing is queued; emit never queues an empty message, so an
    // empty batch always means nothing was pending.
    if (batch.empty()) waiting_ = wake;
    return batch;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> pending_;
  std::shared_ptr<WakeEvent> waiting_;
  bool closed_ = false;
};

// Acts as the app's event sink: each event is formatted once and queued on every subscribed
// client.
class EventHub : public platform::EventSink {
 public:
  std::shared_ptr<EventClient> subscribe() {
    auto client = std::make_shared<EventClient>();
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
    return client;
  }

  void unsubscribe(const std::shared_ptr<EventClient>& client) {
    std::lock_guard lock(mutex_);
    std::erase(clients_, client);
  }

  Result<Unit, std::string> emit(std::string_view event, std::string_view payload_json) override {
    // A line break in the name would start a new field of the event stream, so such names are
    // refused.
    if (event.empty() || event.find_first_of("\r\n") != std::string_view::npos) {
      return make_err(std::string("an event name must be a non-empty single line"));
    }
    std::string message = "event: ";
    message += event;
    message += "\ndata: ";
    // Line breaks in JSON text can only be blanks between tokens, so a space
    // keeps the payload's meaning on the single data line.
    for (char c : payload_json) message.push_back(c == '\r' || c == '\n' ? ' ' : c);
    // The blank line ends the event: "job" with payload {"a":1} becomes "event: job\ndata:
    // {"a":1}\n\n".
    message += "\n\n";
    // Pushing under the hub's lock gives every client the same order.
    std::lock_guard lock(mutex_);
    // Each client's own lock is taken while the hub's lock is held, so the lock order is always
    // hub, then client.
    for (const auto& client : clients_) client->push(message);
    return Unit{};
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<EventClient>> clients_;
};

// ----------------------------------------------------------------- commands

// Where a responder's answer waits for the connection that carries it. The
// responder may answer from any thread, and after the connection is gone.
struct PendingAnswer {
  std::mutex mutex;
  std::optional<Answer> answer;
  // The wake event is shared so that the server's stopping token can fire it as well as deliver().
  std::shared_ptr<WakeEvent> arrived = std::make_shared<WakeEvent>();

  void deliver(Answer value) {
    {
      std::lock_guard lock(mutex);
      answer = std::move(value);
    }
    arrived->fire(WakeReason::Notified);
  }
  // Empty when the wake came from stopping rather than from an answer.
  std::optional<Answer> take() {
    std::lock_guard lock(mutex);
    return std::move(answer);
  }
};

// ---------------------------------------------------------------- the shim

constexpr std::string_view kShimTokenMarker = "__TAVIK_LOOPBACK_TOKEN__";
constexpr std::string_view kShimEventsMarker = "__TAVIK_BRIDGE_EVENTS__";

// The page script; shell_shim replaces each marker once. invoke waits on subscribed, so an event a
// command emits after listen() reaches the page's open stream.
constexpr std::string_view kShimSource = R"JS(<script>
(function () {
  'use strict';
  var token = __TAVIK_LOOPBACK_TOKEN__;
__TAVIK_BRIDGE_EVENTS__
  // Settles once /events has registered this page (or failed to), so that a
  // command called after listen() cannot emit before the page hears it.
  var subscribed = null;
  var retry = null;

  function handleBlock(block) {
    var name = 'message';
    var data = [];
    block.split('\n').forEach(function (line) {
      if (line === '' || line.charAt(0) === ':') return;
      var colon = line.indexOf(':');
      var field = colon < 0 ? line : line.slice(0, colon);
      var value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.charAt(0) === ' ') value = value.slice(1);
      if (field === 'event') name = value;
      else if (field === 'data') data.push(value);
    });
    if (data.length > 0) dispatch(name, data.join('\n'));
  }

  function openStream() {
    if (subscribed || retry !== null) return;
    var settle;
    subscribed = new Promise(function (resolve) { settle = resolve; });
    // EventSource cannot send the token header, so the stream is read by hand.
    fetch('/events', { headers: { 'X-Shell-Token': token }, cache: 'no-store' })
      .then(async function (response) {
        if (!response.ok || !response.body) throw new Error('/events answered ' + response.status);
        var reader = response.body.getReader();
        var decoder = new TextDecoder();
        var buffer = '';
        for (;;) {
          var chunk = await reader.read();
          if (chunk.done) break;
          buffer += decoder.decode(chunk.value, { stream: true });
          var end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            var block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            // The server's opening comment means the page is registered.
            settle();
            handleBlock(block);
          }
        }
      })
      .catch(function (error) {
        console.warn('loopback shell: the event stream ended', error);
      })
      .finally(function () {
        settle();
        subscribed = null;
        if (listeners.size > 0) {
          retry = setTimeout(function () {
            retry = null;
            if (listeners.size > 0) openStream();
          }, 1000);
        }
      });
  }

  async function invoke(command, args) {
    if (subscribed) await subscribed;
    var response = await fetch('/invoke/' + encodeURIComponent(String(command)), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Shell-Token': token },
      body: JSON.stringify(args === undefined ? {} : args),
      cache: 'no-store'
    });
    return readAnswer(response, 'the loopback shell');
  }

  function listen(event, handler) {
    var unlisten = addListener(event, handler);
    openStream();
    return unlisten;
  }

  window.__TAVIK_SHELL__ = Object.freeze({ invoke: invoke, listen: listen });
})();
</script>)JS";

// A JSON string literal that is also safe inside an HTML <script> element.
std::string script_safe_json_string(std::string_view text) {
  std::string json;
  json::append_escaped_string(json, text);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // Line and paragraph separators end a line in older script parsers.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The two continuation bytes are skipped because the escape stands for all three bytes.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The end of the opening tag named `name` ("<head" or "<html"), matched
// without regard to case and not confused with "<header"; npos when absent.
std::size_t end_of_opening_tag(std::string_view html, std::string_view name) {
  // Tries each position in turn; the first match that is followed by a tag boundary decides the
  // result.
  for (std::size_t at = 0; at + name.size() <= html.size(); ++at) {
    if (!platform::iequals_ascii(html.substr(at, name.size()), name)) continue;
    const std::size_t after = at + name.size();
    // A name at the very end of the text has no tag to close.
    if (after >= html.size()) return std::string_view::npos;
    const char next = html[after];
    // "<header" is skipped here because the character after "<head" is 'e'.
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '/') continue;
    const std::size_t close = html.find('>', after);
    // For "<html><head>x" and "<head" the match is at 6, the '>' at 11, so the shim goes in at 12.
    return close == std::string_view::npos ? std::string_view::npos : close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

// Only visible ASCII 0x21 to 0x7E passes, so the token fits a header value; where char is signed,
// bytes of 0x80 and above read as negative and are refused too.
bool is_valid_token(std::string_view token) {
  if (token.empty() || token.size() > 4096) return false;
  for (char c : token) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::string shell_shim(std::string_view token) {
  std::string shim(kShimSource);
  // The bridge script goes in before the token, so a token whose text matches the events marker is
  // never replaced, and the token marker is still the first one found.
  shim.replace(shim.find(kShimEventsMarker), kShimEventsMarker.size(), platform::kBridgeCommonScript);
  shim.replace(shim.find(kShimTokenMarker), kShimTokenMarker.size(), script_safe_json_string(token));
  return shim;
}

std::string inject_shell_shim(std::string_view html, std::string_view token) {
  // The shim goes just after the opening head tag, else just after the opening html tag, else at
  // the very start of the page.
  std::size_t at = end_of_opening_tag(html, "<head");
  if (at == std::string_view::npos) at = end_of_opening_tag(html, "<html");
  if (at == std::string_view::npos) at = 0;
  std::string out(html.substr(0, at));
  out += shell_shim(token);
  out += html.substr(at);
  return out;
}

// ------------------------------------------------------------------- server

namespace {

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  // Its executor is the connection's own strand, on which every coroutine
  // of the connection runs, so the socket is never used from two threads.
  tcp::socket socket;
};

// Errors are ignored because the peer or an earlier close may already have shut the socket.
void close_socket(tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// The connection stays alive until its socket is closed.
asio::awaitable<void> close_gracefully(std::shared_ptr<Connection> conn) {
  // Holding conn in the coroutine keeps the socket alive until the graceful close ends.
  co_await http_server::close_gracefully(conn->socket, std::chrono::seconds(2), 1u << 20);
}

}  // namespace

// Holds the server's state; the fields from mutex to connections are read and changed only under
// mutex.
struct LoopbackServer::Impl {
  Impl(platform::Runtime& rt, Result<std::filesystem::path, std::string> app_data_dir, std::string shell_token,
       platform::CommandHandler command_handler, const platform::AssetStore& asset_store,
       platform::FolderPin app_data_pin)
      : runtime(rt),
        token(std::move(shell_token)),
        handler(std::move(command_handler)),
        assets(asset_store),
        events(std::make_shared<EventHub>()),
        app(std::move(app_data_dir), rt, events, std::move(app_data_pin)) {}

  platform::Runtime& runtime;
  const std::string token;
  const platform::CommandHandler handler;
  const platform::AssetStore& assets;
  const std::shared_ptr<EventHub> events;
  platform::AppHandle app;
  platform::PluginCommands plugins;
  // std::less<> allows lookup by string_view, which control() uses without building a string.
  std::map<std::string, ControlHandler, std::less<>> controls;
  // Cancelled by stop(); it fires the wake events of waiting command calls and event streams.
  platform::CancellationToken stopping;

  mutable std::mutex mutex;
  std::condition_variable idle;
  // Rises before each spawn (through enter, adopt or start) and falls in counted's cleanup; stop()
  // waits for zero.
  std::size_t active = 0;  // coroutines of the server still running
  bool started = false;
  bool stopped = false;
  std::uint16_t bound_port = 0;
  std::string expected_host;
  std::shared_ptr<tcp::acceptor> acceptor;
  // Weak pointers let a finished connection free itself; expired entries are pruned on each adopt.
  std::list<std::weak_ptr<Connection>> connections;

  // Counts a coroutine in before it is spawned; false once stopping.
  bool enter() {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    ++active;
    return true;
  }

  void leave() {
    std::lock_guard lock(mutex);
    --active;
    if (active == 0) idle.notify_all();
  }

  // Leave's destructor runs when the coroutine ends, whether it returns or throws, so active
  // always falls back.
  static asio::awaitable<void> counted(Impl* self, asio::awaitable<void> task) {
    struct Leave {
      Impl* self;
      ~Leave() { self->leave(); }
    } leave{self};
    try {
      co_await std::move(task);
    } catch (...) {
      // A broken connection ends only itself.
    }
  }

  // After a successful enter().
  void launch(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    asio::co_spawn(executor, counted(this, std::move(task)), asio::detached);
  }

  // Registering and counting share one lock, so a stop either sees this connection or makes adopt
  // fail.
  bool adopt(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    connections.remove_if([](const std::weak_ptr<Connection>& c) { return c.expired(); });
    connections.push_back(conn);
    ++active;
    return true;
  }

  // started is set before the socket work, so a second start throws even while the first is
  // binding.
  std::uint16_t start(std::uint16_t port) {
    {
      std::lock_guard lock(mutex);
      if (started) throw std::logic_error("the loopback server was started already");
      if (stopped) throw std::logic_error("the loopback server was stopped");
      started = true;
    }
    auto listener = std::make_shared<tcp::acceptor>(asio::make_strand(runtime.executor()));
    // Port 0 asks the system for a free port; the bound port is read back below.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    listener->open(endpoint.protocol());
    listener->set_option(tcp::acceptor::reuse_address(true));
    listener->bind(endpoint);
    listener->listen();
    const std::uint16_t actual = listener->local_endpoint().port();
    {
      std::lock_guard lock(mutex);
      if (stopped) throw std::logic_error("the loopback server was stopped while starting");
      bound_port = actual;
      // plan() accepts only this exact Host value.
      expected_host = "127.0.0.1:" + std::to_string(actual);
      acceptor = listener;
      // The accept loop is counted here, under the same lock that checked stopped, rather than
      // through enter().
      ++active;
    }
    launch(listener->get_executor(), accept_loop(listener));
    return actual;
  }

  // Calling it again finds nothing to close and returns once active is zero; the destructor relies
  // on this.
  void stop() {
    std::shared_ptr<tcp::acceptor> listener;
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      listener = std::move(acceptor);
      for (const auto& weak : connections) {
        if (auto conn = weak.lock()) open.push_back(std::move(conn));
      }
      connections.clear();
    }
    // Wakes calls waiting for answers and event streams waiting for events.
    stopping.cancel();
    if (listener) {
      // The close is posted to the acceptor's strand so it does not race the accept loop; the
      // pending accept then ends with operation_aborted.
      asio::post(listener->get_executor(), [listener] {
        std::error_code ignored;
        listener->close(ignored);
      });
    }
    for (auto& conn : open) {
      // Each socket is closed on its own strand for the same reason, which ends that connection's
      // pending reads and writes.
      asio::post(conn->socket.get_executor(), [conn] { close_socket(conn->socket); });
    }
    std::unique_lock lock(mutex);
    // Blocks the caller until every counted coroutine has ended.
    idle.wait(lock, [this] { return active == 0; });
  }

  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> listener) {
    for (;;) {
      // Each accepted connection gets its own strand.
      tcp::socket socket(asio::make_strand(runtime.executor()));
      std::error_code ec;
      co_await listener->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // An aborted accept, a closed acceptor or a stop ends the loop; any other error pauses and
        // retries.
        if (ec == asio::error::operation_aborted || !listener->is_open() || stopping.is_cancelled()) co_return;
        // Running out of descriptors passes; pausing beats spinning on it.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      // Events are small writes that must not wait for earlier ones to be acknowledged.
      socket.set_option(tcp::no_delay(true), ec);
      auto conn = std::make_shared<Connection>(std::move(socket));
      // If the server stopped meanwhile, the connection is dropped and its socket closes with it.
      if (!adopt(conn)) co_return;
      launch(conn->socket.get_executor(), serve(conn));
    }
  }

  // Refusals always close: the error is written with Connection: close, and the graceful close
  // follows only when the write succeeded.
  asio::awaitable<void> refuse(std::shared_ptr<Connection> conn, Refusal refusal) {
    Response response = json_message(refusal.status, refusal.message);
    response.headers = std::move(refusal.headers);
    response.close = true;
    if (co_await write_response(conn->socket, response)) co_await close_gracefully(conn);
  }

  Response page(const RequestHead& request, std::string_view path) const {
    auto served = platform::serve_asset(assets, path);
    if (!served) return json_message(404, "not found");
    Response response{200, served->content_type, std::string(served->body.begin(), served->body.end())};
    // Only a content type exactly equal to text/html gets the shim.
    if (served->content_type == "text/html") response.body = inject_shell_shim(response.body, token);
    response.head_only = request.method == "HEAD";
    return response;
  }

  // Nothing when the server stops before the command answers.
  asio::awaitable<std::optional<Response>> invoke(std::string_view encoded_command, const std::string& body) {
    // A name such as "list%5Fjobs" decodes to "list_jobs"; a malformed escape gives a 400.
    auto command = platform::percent_decode_strict(encoded_command);
    if (!command) co_return json_message(400, "the command name is not correctly percent-encoded");
    json::Value args = json::Value::object();
    // An empty body counts as the empty object {}.
    if (!body.empty()) {
      auto parsed = json::parse_text(body);
      if (!parsed) co_return json_message(400, "the arguments are not valid JSON: " + parsed.error().message());
      if (!parsed->is_object()) co_return json_message(400, "the arguments must be a JSON object");
      args = std::move(parsed).value();
    }

    auto pending = std::make_shared<PendingAnswer>();
    platform::Invocation call{std::move(*command), std::move(args),
                              platform::Responder([pending](Answer answer) { pending->deliver(std::move(answer)); })};
    try {
      platform::route_invocation(app, plugins, handler, std::move(call));
    } catch (...) {
      // The call's responder, destroyed on the way out, has rejected it.
    }

    // Ties the stopping token to the answer's wake event, so a stop wakes this wait.
    auto subscription = stopping.subscribe(pending->arrived);
    co_await pending->arrived->wait();
    auto answer = pending->take();
    // Woken by a stop without an answer: the caller closes the socket and sends nothing.
    if (!answer) co_return std::nullopt;
    switch (answer->kind) {
      case Answer::Kind::Json:
        co_return Response{200, "application/json", std::move(answer->body)};
      case Answer::Kind::Bytes:
        co_return Response{200, "application/octet-stream", std::move(answer->body)};
      case Answer::Kind::Rejected:
        break;
    }
    // A rejection carries its own JSON body with status 400.
    co_return Response{400, "application/json", std::move(answer->body)};
  }

  Response control(std::string_view method, std::string_view name, const std::string& body) const {
    const auto it = controls.find(name);
    if (it == controls.end()) return json_message(404, "no such control route");
    // The handler picks both the status and the JSON text.
    auto [status, text] = it->second(method, body);
    return Response{status, "application/json", std::move(text)};
  }

  // A page that goes away shows only as the end of its input.
  asio::awaitable<void> watch_for_close(std::shared_ptr<Connection> conn, std::shared_ptr<EventClient> client) {
    http_server::RequestReader reader(conn->socket, kRules);
    // drain() returns once the page's input ends; closing the client then ends the stream loop.
    co_await reader.drain();
    client->close();
  }

  asio::awaitable<void> stream_events(std::shared_ptr<Connection> conn) {
    // Subscribing before the opening is written means that any event emitted after the page reads
    // ": subscribed" is queued.
    auto client = events->subscribe();
    struct Unsubscribe {
      EventHub& hub;
      const std::shared_ptr<EventClient>& client;
      // Runs when the stream coroutine ends, so the hub stops queuing events for this client.
      ~Unsubscribe() {
        hub.unsubscribe(client);
        client->close();
      }
    } unsubscribe{*events, client};

    // No length: the stream ends when the connection does.
    const std::string opening =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: subscribed\n\n";
    // The ": subscribed" comment is what the shim waits for to settle its subscription.
    if (!co_await http_server::write_all(conn->socket, opening)) co_return;
    // A failed enter means the server is stopping, so no watcher is started.
    if (!enter()) co_return;
    launch(conn->socket.get_executor(), watch_for_close(conn, client));

    for (;;) {
      // A fresh wake event each round, since each park is fired at most once.
      auto wake = std::make_shared<WakeEvent>();
      auto batch = client->take_or_park(wake);
      if (!batch) break;
      if (batch->empty()) {
        auto subscription = stopping.subscribe(wake);
        co_await wake->wait();
        // A stop cancels the wait; a push or a close loops back to take_or_park.
        if (stopping.is_cancelled()) break;
        continue;
      }
      if (!co_await http_server::write_all(conn->socket, *batch)) break;
    }
    // Closing the socket here also ends the watcher's drain if the page is still connected.
    close_socket(conn->socket);
  }

  enum class Route { Invoke, Events, Control, Page };

  struct Plan {
    Route route = Route::Page;
    // A view into request.target, so the request must outlive the plan.
    std::string_view path;  // into the request's target
    http_server::BodyFraming framing;
  };

  // Everything about a request that can be decided from its head, in the
  // order that matters: a page from another origin that a rebound name
  // points here must get nothing, not even the interface, so the host comes
  // first.
  std::variant<Plan, Refusal> plan(const RequestHead& request) const {
    // Two Host fields are refused outright rather than choosing one of them.
    if (request.count("host") > 1) return Refusal{400, "the request has more than one Host field"};
    const std::string* host = request.field("host");
    // The match is exact: "localhost:" followed by the port is refused like any other name.
    if (host == nullptr || *host != expected_host) {
      return Refusal{403, "this server answers only to the host " + expected_host};
    }
    auto framing = http_server::body_framing(request, kRules);
    if (auto* refusal = std::get_if<Refusal>(&framing)) return std::move(*refusal);

    Plan plan;
    plan.framing = std::get<http_server::BodyFraming>(framing);
    const std::string_view target = request.target;
    // Query and fragment are dropped: "/index.html?x=1" routes as "/index.html".
    plan.path = target.substr(0, target.find_first_of("?#"));
    std::string_view allowed = "GET, HEAD";
    bool method_allowed = request.method == "GET" || request.method == "HEAD";
    if (plan.path.starts_with("/invoke/")) {
      plan.route = Route::Invoke;
      allowed = "POST";
      method_allowed = request.method == "POST";
    } else if (plan.path == "/events") {
      plan.route = Route::Events;
      allowed = "GET";
      method_allowed = request.method == "GET";
    } else if (plan.path.starts_with(kControlPrefix)) {
      plan.route = Route::Control;
      allowed = "GET, POST";
      method_allowed = request.method == "GET" || request.method == "POST";
    }
    // 405 responses list the allowed methods in an Allow header.
    if (!method_allowed) return Refusal{405, "method not allowed", {{"Allow", std::string(allowed)}}};
    // Pages need no token, since the token reaches the page inside the shim they carry.
    if (plan.route != Route::Page) {
      const std::string* given = request.field("x-shell-token");
      // Exactly one token field is accepted, compared through same_token.
      if (given == nullptr || request.count("x-shell-token") != 1 || !platform::same_token(*given, token)) {
        return Refusal{403, "a valid X-Shell-Token header is required"};
      }
    }
    return plan;
  }

  // Loops over requests on one connection until a close is asked for or a read fails.
  asio::awaitable<void> serve(std::shared_ptr<Connection> conn) {
    http_server::RequestReader reader(conn->socket, kRules);
    for (;;) {
      auto head = co_await reader.read_head();
      if (std::holds_alternative<http_server::Closed>(head)) co_return;
      if (auto* refusal = std::get_if<Refusal>(&head)) {
        co_await refuse(conn, std::move(*refusal));
        co_return;
      }
      const RequestHead request = std::move(std::get<RequestHead>(head));
      auto planned = plan(request);
      if (auto* refusal = std::get_if<Refusal>(&planned)) {
        co_await refuse(conn, std::move(*refusal));
        co_return;
      }
      const Plan plan = std::get<Plan>(planned);

      auto read = co_await reader.read_body(request, plan.framing);
      // A body that cannot be read ends the connection without a response.
      if (!std::holds_alternative<std::string>(read)) co_return;
      const std::string body = std::move(std::get<std::string>(read));

      // HTTP/1.0 requests and any request listing Connection: close get a response that closes the
      // connection.
      const bool close_after = request.minor_version == 0 || request.lists("connection", "close");
      Response response;
      if (plan.route == Route::Events) {
        // The event stream takes over the connection and ends it.
        co_await stream_events(conn);
        co_return;
      }
      if (plan.route == Route::Page) {
        response = page(request, plan.path);
      } else if (plan.route == Route::Control) {
        response = control(request.method, plan.path.substr(kControlPrefix.size()), body);
      } else {
        const std::string_view command = plan.path.substr(std::string_view("/invoke/").size());
        auto answered = co_await invoke(command, body);
        if (!answered) {
          close_socket(conn->socket);
          co_return;
        }
        response = std::move(*answered);
      }
      response.close = close_after;
      if (!co_await write_response(conn->socket, response)) co_return;
      if (close_after) {
        co_await close_gracefully(conn);
        co_return;
      }
    }
  }
};

// The token is checked before any server state is built, so a bad token throws before any port is
// bound.
LoopbackServer::LoopbackServer(platform::Runtime& runtime, Result<std::filesystem::path, std::string> app_data_dir,
                               std::string token, platform::CommandHandler handler, const platform::AssetStore& assets,
                               platform::FolderPin app_data_pin) {
  if (!is_valid_token(token)) {
    throw std::invalid_argument("the shell token must be 1 to 4096 visible ASCII characters");
  }
  impl_ = std::make_unique<Impl>(runtime, std::move(app_data_dir), std::move(token), std::move(handler), assets,
                                 std::move(app_data_pin));
}

// Stops first so no coroutine still uses Impl when it is destroyed.
LoopbackServer::~LoopbackServer() { stop(); }

platform::AppHandle& LoopbackServer::app() { return impl_->app; }

platform::PluginCommands& LoopbackServer::plugins() { return impl_->plugins; }

void LoopbackServer::add_control(std::string name, ControlHandler handler) {
  // A second handler with the same name replaces the first.
  impl_->controls[std::move(name)] = std::move(handler);
}

std::uint16_t LoopbackServer::start(std::uint16_t port) { return impl_->start(port); }

// Zero until start() has bound the port.
std::uint16_t LoopbackServer::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bound_port;
}

void LoopbackServer::stop() { impl_->stop(); }

}  // namespace tavik::loopback
