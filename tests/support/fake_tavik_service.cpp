/*
 * Runs a scriptable HTTP/1.1 server on loopback for tests. An Impl owns an asio io_context driven
 * by its own thread, an accept coroutine, and one serving coroutine per connection. Each request
 * is read whole and logged unless it is a control request. It is then matched against scripted
 * answers keyed by method and route, or a built-in default. The answer goes out after optional
 * delays, gates, truncation or closes. Scripts, the log, the answer count and open gates sit under
 * one mutex shared with the test thread. Connection state, gate waiters and the stopping flag are
 * touched only on the service thread, and stop() posts the shutdown there and joins it.
 */
#include "support/fake_tavik_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/utf8.hpp"
#include "support/http_fields.hpp"
#include "support/http_server_core.hpp"

namespace tavik::testing {

namespace {

using asio::ip::tcp;
using platform::decode_utf8_lossy;
using platform::iequals_ascii;
using namespace std::chrono_literals;

using http_server::is_token;

// A stand-in for a service that real HTTP clients talk to takes what they may send.
const http_server::RequestRules kRules{};
// The trailing slash keeps a path such as /__controlx from counting as a control route.
constexpr std::string_view kControlPrefix = "/__control/";

const auto kAwait = asio::use_awaitable;

// A request read whole, as the log keeps it.
struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased; repeats joined with ", "
  std::string body;                            // a chunked body decoded
  bool keep_alive = true;
};

// The route of a request target: no scheme and authority (absolute
// form), no query, no fragment.
std::string_view route_path(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && iequals_ascii(target.substr(0, scheme.size()), scheme)) {
      const std::size_t slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  // Cuts at the first ? or #, so /v1/videos/abc?x=1 becomes /v1/videos/abc.
  return target.substr(0, target.find_first_of("?#"));
}

// Builds an object of the shape {"error":{"message": message}}, used for every error answer.
std::string json_error_body(std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("message");
  w.string(message);
  w.end_object();
  w.end_object();
  return w.take();
}

// The answer to a request that could not be read, after which the
// connection is closed.
std::string refusal_text(int status) {
  // The body carries only the standard reason phrase for the status.
  const std::string body = json_error_body(std::string(http_server::reason_phrase(status)));
  return http_server::response_head(status, {{"Content-Type", "application/json"},
                                             {"Content-Length", std::to_string(body.size())},
                                             {"Connection", "close"}}) +
         body;
}

// Splits a body into at most three chunks. Each chunk but the last takes the remaining size
// divided by the count, so 10 bytes give 3, 2 and 5. An empty body gives no data chunk, only the
// last chunk.
std::vector<std::string> chunk_pieces(std::string_view body) {
  std::vector<std::string> pieces;
  const std::size_t count = std::min<std::size_t>(3, body.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = i + 1 < count ? body.size() / count : body.size();
    pieces.push_back(http_server::encode_chunk(body.substr(0, size)));
    body.remove_prefix(size);
  }
  pieces.emplace_back(http_server::kLastChunk);
  return pieces;
}

// Header names match without regard to case. A scripted header of a given name replaces the line
// the service would otherwise write for it.
bool header_named(const FakeResponse& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return iequals_ascii(h.first, name); });
}

// A scripted Connection header that lists close makes the service close after the answer, just as
// a client's own close does.
bool extra_header_has_close(const FakeResponse& r) {
  return std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
    return iequals_ascii(h.first, "connection") && lists_token(h.second, "close");
  });
}

// ---------------------------------------------------------------------------
// Control endpoints

struct ControlScript {
  std::string method;
  std::string path;
  std::vector<FakeResponse> responses;
};

using json::Value;

// Accepts only non-negative integers up to one day in milliseconds (86400000). Returns the error
// text on failure; on success it returns nothing and sets out.
std::optional<std::string> read_millis(const Value& v, std::string_view key, std::chrono::milliseconds& out) {
  if (!v.is_number_unsigned()) return "\"" + std::string(key) + "\" must be a non-negative integer";
  const std::uint64_t ms = v.get<std::uint64_t>();
  if (ms > 24ull * 3600 * 1000) return "\"" + std::string(key) + "\" is too large";
  out = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  return std::nullopt;
}

// Same convention as read_millis: error text on failure, with out left untouched.
std::optional<std::string> read_flag(const Value& v, std::string_view key, bool& out) {
  if (!v.is_boolean()) return "\"" + std::string(key) + "\" must be a boolean";
  out = v.get<bool>();
  return std::nullopt;
}

// CR or LF in a value would split the header line in the written head, and NUL is refused with
// them.
bool is_header_text(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Headers come as an object or as an array of [name, value] pairs; only the array form can repeat
// a name. Every name must be an HTTP token.
std::optional<std::string> read_headers(const Value& v, FakeResponse& out) {
  auto add = [&](const Value& name, const Value& value) -> std::optional<std::string> {
    if (!name.is_string() || !value.is_string()) return "header names and values must be strings";
    const auto& n = name.get_ref<const std::string&>();
    const auto& t = value.get_ref<const std::string&>();
    if (!is_token(n) || !is_header_text(t)) return "invalid header \"" + n + "\"";
    out.headers.emplace_back(n, t);
    return std::nullopt;
  };
  if (v.is_object()) {
    for (const auto& [name, value] : v.items()) {
      // Wrapping the key as a Value lets one check serve both forms.
      if (auto failure = add(Value(name), value)) return failure;
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    for (const auto& pair : v) {
      if (!pair.is_array() || pair.size() != 2) return "\"headers\" pairs must be [name, value]";
      if (auto failure = add(pair[0], pair[1])) return failure;
    }
    return std::nullopt;
  }
  return "\"headers\" must be an object or an array of [name, value]";
}

// Each key is checked on its own, and keys that are not given keep FakeResponse's defaults.
Result<FakeResponse, std::string> read_control_response(const Value& v) {
  if (!v.is_object()) return make_err(std::string("each response must be an object"));
  FakeResponse r;
  bool has_body = false;
  for (const auto& [key, value] : v.items()) {
    std::optional<std::string> failure;
    if (key == "status") {
      // This is a range check only: 99 or 1000 fail, but any three-digit status passes, known or
      // not.
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() < 100 || value.get<std::uint64_t>() > 999) {
        failure = "\"status\" must be an integer from 100 to 999";
      } else {
        r.status = static_cast<int>(value.get<std::uint64_t>());
      }
    } else if (key == "body") {
      // The flag is set before the value is read, so whichever of body and bodyBase64 comes
      // second, in either order, is refused.
      if (has_body) failure = "give \"body\" or \"bodyBase64\", not both";
      has_body = true;
      // A JSON body may be given as the value itself rather than as its text.
      if (value.is_string()) {
        r.body = value.get<std::string>();
      } else if (!value.is_null()) {
        // For example, {"body":{"a":1}} sends {"a":1}. A null value leaves the body as it was.
        r.body = json::to_compact_text(value);
      }
    } else if (key == "bodyBase64") {
      if (has_body) failure = "give \"body\" or \"bodyBase64\", not both";
      has_body = true;
      if (!value.is_string()) {
        failure = "\"bodyBase64\" must be a string";
      } else {
        auto bytes = platform::base64_decode(value.get_ref<const std::string&>());
        if (!bytes) {
          failure = "\"bodyBase64\": " + bytes.error();
        } else {
          r.body.assign(bytes->begin(), bytes->end());
        }
      }
    } else if (key == "contentType") {
      if (value.is_null()) {
        // An empty content type means send_response writes no Content-Type line.
        r.content_type.clear();
      } else if (!value.is_string() || !is_header_text(value.get_ref<const std::string&>())) {
        failure = "\"contentType\" must be a string or null";
      } else {
        r.content_type = value.get<std::string>();
      }
    } else if (key == "headers") {
      failure = read_headers(value, r);
    } else if (key == "delayMs") {
      failure = read_millis(value, key, r.delay);
    } else if (key == "bodyDelayMs") {
      failure = read_millis(value, key, r.body_delay);
    } else if (key == "hang") {
      failure = read_flag(value, key, r.hang);
    } else if (key == "closeWithoutAnswer") {
      failure = read_flag(value, key, r.close_without_answer);
    } else if (key == "chunked") {
      failure = read_flag(value, key, r.chunked);
    } else if (key == "truncateAfter") {
      if (value.is_null()) {
        r.truncate_after.reset();
      } else if (!value.is_number_unsigned()) {
        failure = "\"truncateAfter\" must be a non-negative integer or null";
      } else {
        r.truncate_after = static_cast<std::size_t>(value.get<std::uint64_t>());
      }
    } else if (key == "generatedBytes") {
      if (!value.is_number_unsigned()) {
        failure = "\"generatedBytes\" must be a non-negative integer";
      } else {
        r.generated_body_bytes = value.get<std::uint64_t>();
      }
    } else if (key == "bodyFile") {
      if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        failure = "\"bodyFile\" must be the path of a file";
      } else {
        r.body_file = value.get<std::string>();
      }
    } else if (key == "gate" || key == "bodyGate") {
      // One branch serves both keys, assigning whichever member the key names.
      if (!value.is_string()) {
        failure = "\"" + key + "\" must be a string";
      } else {
        (key == "gate" ? r.gate : r.body_gate) = value.get<std::string>();
      }
    } else {
      // A misspelt option would otherwise be dropped without a word.
      failure = "unknown key \"" + key + "\"";
    }
    // The first failure returns at once, so later keys are not checked.
    if (failure) return make_err(std::move(*failure));
  }
  return r;
}

Result<ControlScript, std::string> read_control_script(std::string_view text) {
  // Keys may come in any order. An unknown key is refused outright, while the three required keys
  // are checked only after the loop.
  auto parsed = json::parse_text(text);
  if (!parsed) return make_err("invalid JSON: " + parsed.error().message());
  const Value& v = parsed.value();
  if (!v.is_object()) return make_err(std::string("the script must be an object"));
  ControlScript script;
  bool has_responses = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "method") {
      if (!value.is_string() || !is_token(value.get_ref<const std::string&>())) {
        return make_err(std::string("\"method\" must be an HTTP method"));
      }
      script.method = value.get<std::string>();
    } else if (key == "path") {
      if (!value.is_string() || value.get_ref<const std::string&>().empty() ||
          value.get_ref<const std::string&>().front() != '/') {
        return make_err(std::string("\"path\" must be a string that begins with /"));
      }
      script.path = value.get<std::string>();
    } else if (key == "responses") {
      if (!value.is_array()) return make_err(std::string("\"responses\" must be an array"));
      has_responses = true;
      for (const auto& item : value) {
        auto response = read_control_response(item);
        // One bad response rejects the whole script, so nothing is installed.
        if (!response) return make_err(std::move(response).error());
        script.responses.push_back(std::move(response).value());
      }
    } else {
      return make_err("unknown key \"" + key + "\"");
    }
  }
  // An empty responses array passes here; script_sequence then treats it as removing the script
  // for that method and path.
  if (script.method.empty() || script.path.empty() || !has_responses) {
    return make_err(std::string("\"method\", \"path\" and \"responses\" are required"));
  }
  return script;
}

// receivedAtMs counts from `origin`, the service's start, on the monotonic
// clock, so a test outside the process can check the spacing of requests.
std::string requests_json(const std::vector<RecordedRequest>& requests, std::chrono::steady_clock::time_point origin) {
  // Header values and the body go through lossy UTF-8 decoding because JSON strings must be text.
  json::Writer w;
  w.begin_array();
  for (const auto& r : requests) {
    w.begin_object();
    w.key("method");
    w.string(r.method);
    w.key("target");
    w.string(r.target);
    w.key("headers");
    w.begin_object();
    for (const auto& [name, value] : r.headers) {
      w.key(name);
      w.string(decode_utf8_lossy(value));
    }
    w.end_object();
    w.key("body");
    w.string(decode_utf8_lossy(r.body));
    // Bytes that are not UTF-8 cannot survive as text.
    if (!platform::is_valid_utf8(r.body)) {
      w.key("bodyBase64");
      w.string(platform::base64_encode(std::string_view(r.body)));
    }
    w.key("connection");
    w.u64(r.connection);
    w.key("receivedAtMs");
    // Milliseconds since the service started, truncated toward zero.
    w.u64(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(r.received_at - origin).count()));
    w.end_object();
  }
  w.end_array();
  return w.take();
}

const std::string kOkBody = R"({"ok":true})";

// Bytes of a generated body travel in pieces of this size.
constexpr std::size_t kGeneratedPieceBytes = 256u * 1024u;

// A body file is read and sent in pieces of this size.
constexpr std::size_t kBodyFilePieceBytes = 1024u * 1024u;

// An open file descriptor, closed when it goes.
struct BodyFile {
  // Holds -1 when open fails; size() then reports none, and send_response drops the connection
  // before writing anything.
  int fd = -1;
  explicit BodyFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~BodyFile() {
    if (fd >= 0) ::close(fd);
  }
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  // The size of a regular file, or none.
  std::optional<std::uint64_t> size() const {
    struct stat st {};
    // Anything but a regular file, a directory for example, counts as missing.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
};

}  // namespace

// The byte at absolute offset at is (at*131 + at/251 + 7) mod 256, so any slice can be regenerated
// alone from its offset. For example, offset 0 gives 7 and offset 1 gives 138.
std::string fake_generated_bytes(std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = offset + i;
    // Not periodic on a power of two, so a misplaced piece shows.
    bytes[i] = static_cast<char>((at * 131u + at / 251u + 7u) & 0xffu);
  }
  return bytes;
}

FakeResponse answer(int status, std::string body, std::string content_type) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

const std::string& fake_png_bytes() {
  // A 1x1 RGBA image; every chunk's CRC is correct, so real decoders accept it.
  static const std::string bytes = [] {
    auto decoded = platform::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    return std::string(decoded->begin(), decoded->end());
  }();
  return bytes;
}

// The length 24 is passed explicitly because the literal begins with zero bytes, where a plain
// C-string constructor would stop.
const std::string& fake_mp4_bytes() {
  // Only the file-type box: enough for anything that sniffs the format, and
  // nothing here plays it.
  static const std::string bytes(
      "\x00\x00\x00\x18"
      "ftypisom\x00\x00\x02\x00isomiso2",
      24);
  return bytes;
}

// ---------------------------------------------------------------------------

class FakeTavikService::Impl {
 public:
  // Binds loopback on options.port, where 0 lets the system choose, then reads back the real port.
  // It spawns the accept coroutine before starting the thread, so io_.run() has work and does not
  // return at once.
  explicit Impl(FakeServiceOptions options) : options_(std::move(options)), acceptor_(io_) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options_.port);
    acceptor_.open(endpoint.protocol());
    // reuse_address lets a fixed port be bound again while earlier connections on it linger.
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { run(); });
  }

  ~Impl() { stop(); }

  std::uint16_t port() const { return port_; }
  const std::string& origin() const { return origin_; }

  // Replaces any earlier script for the pair and restarts its call count at 0. An empty list
  // removes the script, so the defaults answer again.
  void script_sequence(std::string method, std::string path, std::vector<FakeResponse> responses) {
    std::lock_guard lock(mu_);
    auto key = std::make_pair(std::move(method), std::move(path));
    if (responses.empty()) {
      scripts_.erase(key);
    } else {
      scripts_[std::move(key)] = Script{std::move(responses), 0};
    }
  }

  // Returns a copy taken under the lock, so the caller reads it without holding mu_ while the
  // service keeps logging.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return log_;
  }

  void clear_requests() {
    std::lock_guard lock(mu_);
    log_.clear();
  }

  // Shares log_cv_ with wait_for_answers. Both record() and count_answer() notify it, and each
  // waiter rechecks its own predicate.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return log_cv_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
  }

  bool wait_for_answers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return log_cv_.wait_for(lock, timeout, [&] { return answered_ >= count; });
  }

  // Live connections and gate waiters are left alone, so a connection already waiting at a gate
  // keeps waiting until that gate is released again.
  void reset() {
    std::lock_guard lock(mu_);
    scripts_.clear();
    log_.clear();
    answered_ = 0;
    open_gates_.clear();
  }

  // The name goes into open_gates_ first, then cancelling its waiters is posted to the service
  // thread. Each waiter reruns its loop there, finds the gate open and goes on. A release with no
  // waiter just leaves the gate open for later answers.
  void release_gate(std::string name) {
    {
      std::lock_guard lock(mu_);
      open_gates_.insert(name);
    }
    asio::post(io_, [this, name = std::move(name)] {
      auto [first, last] = gate_waiters_.equal_range(name);
      for (auto it = first; it != last; ++it) it->second->timer.cancel();
    });
  }

  // The destructor and an explicit stop() may both run; whichever comes second finds the thread
  // already joined and returns.
  void stop() {
    std::lock_guard lock(stop_mu_);
    if (!thread_.joinable()) return;
    // Joining its own thread would never return, so a call from a handler is refused with an
    // exception.
    if (thread_.get_id() == std::this_thread::get_id()) {
      throw std::logic_error("FakeTavikService::stop called from the service's own thread");
    }
    // Closing is posted because connection state is only touched on the service thread. Once every
    // coroutine ends, io_.run() runs out of work, and the join returns.
    asio::post(io_, [this] { close_everything(); });
    thread_.join();
  }

 private:
  struct Script {
    std::vector<FakeResponse> responses;
    // Counts answers taken from this script; once it passes the last index, the last response
    // repeats.
    std::size_t calls = 0;
  };

  struct Connection {
    Connection(asio::io_context& io, tcp::socket s, std::uint64_t connection_id)
        : socket(std::move(s)), timer(io), id(connection_id), reader(socket, kRules) {}
    tcp::socket socket;
    asio::steady_timer timer;  // delays and gates
    std::uint64_t id;
    // The reader is built from socket, so socket must be declared before it.
    http_server::RequestReader reader;
  };

  // KeepOpen serves the next request. Close means the answer went out whole and a graceful close
  // follows. Gone means the answer was cut or the service stopped, so the socket is dropped as it
  // is.
  enum class SendOutcome { KeepOpen, Close, Gone };

  void run() {
    // Handlers catch their own failures; this only keeps the thread alive if
    // one ever escapes, so stop() can still end the loop.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
      }
    }
  }

  // Runs on the service's thread. Every connection's socket is closed, so
  // no read or write on it waits any more, and the coroutines check
  // `stopping_` after each wait of their own, so none starts a new wait.
  void close_everything() {
    stopping_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    for (Connection* c : live_) {
      c->socket.close(ignored);
      c->timer.cancel();
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      std::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(kAwait, ec));
      // close_everything closes the acceptor, and the pending accept then ends with
      // operation_aborted.
      if (stopping_ || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        asio::steady_timer pause(io_, 20ms);
        co_await pause.async_wait(asio::redirect_error(kAwait, ec));
        continue;
      }
      std::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // Ids start at 1 and count every accepted socket, so a test can tell which requests shared a
      // connection.
      auto connection = std::make_shared<Connection>(io_, std::move(socket), ++connections_accepted_);
      asio::co_spawn(io_, serve(std::move(connection)), asio::detached);
    }
  }

  // The shared_ptr in this frame owns the Connection. The raw pointers in live_ and gate_waiters_
  // stay valid until this coroutine erases them.
  asio::awaitable<void> serve(std::shared_ptr<Connection> conn) {
    live_.insert(conn.get());
    try {
      // A connection accepted just before the stop was not there to be closed.
      if (!stopping_) co_await serve_requests(conn);
    } catch (...) {
      // A fault in one connection must not take the service down.
    }
    live_.erase(conn.get());
    std::error_code ignored;
    conn->timer.cancel();
    conn->socket.close(ignored);
  }

  // Serves one request at a time on the connection: read it, choose the answer, wait, send, and
  // loop while the connection stays open.
  asio::awaitable<void> serve_requests(std::shared_ptr<Connection> conn) {
    Connection& c = *conn;
    for (;;) {
      auto read = co_await read_request(c);
      if (std::holds_alternative<http_server::Closed>(read)) co_return;
      if (const auto* refusal = std::get_if<http_server::Refusal>(&read)) {
        const std::string text = refusal_text(refusal->status);
        const bool written = co_await write_all(c, text);
        // Only a refusal that was written whole gets a graceful close; if the write failed, the
        // socket is simply dropped.
        if (written) co_await close_gracefully(conn);
        co_return;
      }
      const Request req = std::move(std::get<Request>(read));

      const std::string_view path = route_path(req.target);
      // Control requests are neither logged nor counted as answers, so they do not show up in a
      // test's request or answer counts.
      const bool control = options_.control_endpoints && path.substr(0, kControlPrefix.size()) == kControlPrefix;
      FakeResponse response;
      if (control) {
        response = answer_control(req, path);
      } else {
        record(req, c.id);
        // The route, not the full target, picks the script, so a query string does not affect
        // matching.
        response = choose_response(req.method, std::string(path));
      }

      // The order is delay, then gate, then the choice between close, hang and send. A stop during
      // either wait ends the connection without a word.
      const bool waited = co_await sleep(c, response.delay);
      if (!waited) co_return;
      const bool passed = co_await pass_gate(c, response.gate);
      if (!passed) co_return;
      if (response.close_without_answer) {
        co_await close_gracefully(conn);
        co_return;
      }
      if (response.hang) {
        co_await hang(c);
        co_return;
      }
      const SendOutcome sent = co_await send_response(c, response, req.method == "HEAD", req.keep_alive);
      // An answer counts only once written whole, so a client gone mid-body or a vanished file
      // leaves the count unchanged.
      if (!control && sent != SendOutcome::Gone) count_answer();
      if (sent == SendOutcome::Close) co_await close_gracefully(conn);
      if (sent != SendOutcome::KeepOpen) co_return;
    }
  }

  // stopping_ is checked both before and after the write, so a write that finishes during a stop
  // still reports failure.
  asio::awaitable<bool> write_all(Connection& c, std::string_view data) {
    if (stopping_) co_return false;
    const bool written = co_await http_server::write_all(c.socket, data);
    co_return written && !stopping_;
  }

  // False when the service stopped during the wait.
  asio::awaitable<bool> sleep(Connection& c, std::chrono::milliseconds d) {
    if (stopping_) co_return false;
    // A zero or negative delay skips the timer entirely.
    if (d <= 0ms) co_return true;
    c.timer.expires_after(d);
    std::error_code ec;
    co_await c.timer.async_wait(asio::redirect_error(kAwait, ec));
    // A cancel, as close_everything issues, sets ec and makes this return false.
    co_return !ec && !stopping_;
  }

  // Locks mu_ because release_gate and reset change open_gates_ from the test thread.
  bool gate_open(const std::string& name) const {
    std::lock_guard lock(mu_);
    return open_gates_.contains(name);
  }

  // Waits until the named gate is open; false when the service stopped first.
  asio::awaitable<bool> pass_gate(Connection& c, const std::string& name) {
    if (name.empty()) co_return !stopping_;
    // The check and the registration happen on the service's thread before
    // the wait starts, and release_gate cancels waiters on that thread too,
    // so a release can never slip in between unseen.
    while (!stopping_ && !gate_open(name)) {
      // The loop rechecks the gate after every wake, so an expiry or a cancel of the 24-hour timer
      // without a release just waits again.
      c.timer.expires_after(std::chrono::hours(24));
      // A multimap, because several connections can wait at one gate; keeping the iterator lets
      // exactly this entry be erased.
      const auto waiter = gate_waiters_.emplace(name, &c);
      std::error_code ec;
      co_await c.timer.async_wait(asio::redirect_error(kAwait, ec));
      gate_waiters_.erase(waiter);
    }
    co_return !stopping_;
  }

  // A request read whole, or why not.
  asio::awaitable<std::variant<Request, http_server::Refusal, http_server::Closed>> read_request(Connection& c) {
    // Head, framing and body can each end in a refusal or a close. Whichever comes first stops the
    // read and is handed up unchanged.
    auto head = co_await c.reader.read_head();
    if (std::holds_alternative<http_server::Closed>(head)) co_return http_server::Closed{};
    if (auto* refusal = std::get_if<http_server::Refusal>(&head)) co_return std::move(*refusal);
    const auto& request = std::get<http_server::RequestHead>(head);
    auto framing = http_server::body_framing(request, kRules);
    if (auto* refusal = std::get_if<http_server::Refusal>(&framing)) co_return std::move(*refusal);
    auto body = co_await c.reader.read_body(request, std::get<http_server::BodyFraming>(framing));
    if (std::holds_alternative<http_server::Closed>(body)) co_return http_server::Closed{};
    if (auto* refusal = std::get_if<http_server::Refusal>(&body)) co_return std::move(*refusal);

    Request req{request.method, request.target, {}, std::move(std::get<std::string>(body)), request.keep_alive()};
    for (const auto& [name, value] : request.fields) {
      // Repeated header names are joined in arrival order, so two Accept lines a and b give "a,
      // b".
      auto [it, inserted] = req.headers.try_emplace(name, value);
      if (!inserted) {
        it->second += ", ";
        it->second += value;
      }
    }
    co_return req;
  }

  asio::awaitable<void> close_gracefully(std::shared_ptr<Connection> conn) {
    co_await http_server::close_gracefully(conn->socket, 500ms, kRules.max_body_bytes);
  }

  // Waits until the client goes away or the service stops; whatever the
  // client sends meanwhile is read and dropped.
  asio::awaitable<void> hang(Connection& c) { co_await c.reader.drain(); }

  // Writes the status line, Server, Content-Type and framing, then the scripted headers, then
  // Connection: close if needed. The body goes out as in-memory pieces, generated bytes or file
  // reads, all after body_delay and body_gate.
  asio::awaitable<SendOutcome> send_response(Connection& c, const FakeResponse& r, bool head_only, bool keep_alive) {
    // 1xx, 204 and 304 answers carry no body, so no length or chunk framing is written for them.
    const bool bodyless = (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
    // A truncated answer must close, since otherwise the client would keep waiting for the
    // announced bytes.
    const bool close_after = !keep_alive || r.truncate_after.has_value() || extra_header_has_close(r);

    std::string head = http_server::status_line(r.status);
    head += "Server: tavik-fake-service\r\n";
    if (!r.content_type.empty() && !header_named(r, "content-type")) {
      head += "Content-Type: " + r.content_type + "\r\n";
    }
    std::vector<std::string> pieces;
    std::optional<BodyFile> file;
    std::uint64_t file_bytes = 0;
    // The file is opened before the head goes out, so a missing file drops the connection with no
    // bytes at all. Chunked answers use the in-memory body and ignore the file.
    if (!bodyless && !r.body_file.empty() && !r.chunked) {
      file.emplace(r.body_file);
      const auto size = file->size();
      if (!size) co_return SendOutcome::Gone;
      file_bytes = *size;
    }
    if (!bodyless) {
      if (r.chunked) {
        if (!header_named(r, "transfer-encoding")) head += "Transfer-Encoding: chunked\r\n";
        pieces = chunk_pieces(r.body);
      } else {
        // Length precedence: the file's size, then generatedBytes, then the in-memory body's size.
        const std::uint64_t length = file ? file_bytes : r.generated_body_bytes.value_or(r.body.size());
        // A scripted Content-Length replaces this one, so a test can announce a length the body
        // does not match.
        if (!header_named(r, "content-length")) head += "Content-Length: " + std::to_string(length) + "\r\n";
        // Only a plain in-memory body becomes a piece here; generated and file bodies are streamed
        // after the pieces.
        if (!r.body.empty() && !r.generated_body_bytes && !file) pieces.push_back(r.body);
      }
    }
    // Scripted headers go out exactly as given, after the service's own lines.
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    if (close_after && !header_named(r, "connection")) head += "Connection: close\r\n";
    head += "\r\n";

    // HEAD gets the same head, Content-Length included, with no body.
    if (head_only) pieces.clear();
    if (r.truncate_after) {
      // The budget runs across pieces in order, and chunk framing counts toward it. For example,
      // encoded pieces of 8, 7 and 10 bytes with a limit of 10 keep 8 and 2 bytes and drop the
      // third piece.
      std::size_t budget = *r.truncate_after;
      for (auto& piece : pieces) {
        piece.resize(std::min(piece.size(), budget));
        budget -= piece.size();
      }
      std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
    }

    // The head always goes out before body_delay and body_gate, which lets a test read the head
    // while the body is held back.
    const bool head_written = co_await write_all(c, head);
    if (!head_written) co_return SendOutcome::Gone;
    const bool waited = co_await sleep(c, r.body_delay);
    if (!waited) co_return SendOutcome::Gone;
    const bool passed = co_await pass_gate(c, r.body_gate);
    if (!passed) co_return SendOutcome::Gone;
    for (const auto& piece : pieces) {
      const bool written = co_await write_all(c, piece);
      if (!written) co_return SendOutcome::Gone;
    }
    // Chunked answers never stream generated bytes. truncateAfter caps the count, so 1000003 bytes
    // with a limit of 10 sends 10.
    if (r.generated_body_bytes && !head_only && !bodyless && !r.chunked) {
      std::uint64_t total = *r.generated_body_bytes;
      if (r.truncate_after) total = std::min<std::uint64_t>(total, *r.truncate_after);
      for (std::uint64_t sent = 0; sent < total;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kGeneratedPieceBytes, total - sent));
        const std::string piece = fake_generated_bytes(sent, count);
        const bool written = co_await write_all(c, piece);
        if (!written) co_return SendOutcome::Gone;
        sent += count;
      }
    }
    if (file && !head_only) {
      std::uint64_t total = file_bytes;
      if (r.truncate_after) total = std::min<std::uint64_t>(total, *r.truncate_after);
      // One buffer of at most 1 MiB is reused for every read, and each pread uses the running
      // offset rather than the file position.
      std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(kBodyFilePieceBytes, total)), '\0');
      for (std::uint64_t sent = 0; sent < total;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - sent));
        // pread may return fewer bytes than asked; only what it returned is written, and the
        // offset advances by that amount.
        const ssize_t got = ::pread(file->fd, piece.data(), want, static_cast<off_t>(sent));
        // A file that shrank under the answer cannot fill the announced
        // length: the connection closes short, as a cut answer would.
        if (got <= 0) co_return SendOutcome::Gone;
        const bool written = co_await write_all(c, std::string_view(piece.data(), static_cast<std::size_t>(got)));
        if (!written) co_return SendOutcome::Gone;
        sent += static_cast<std::uint64_t>(got);
      }
    }
    co_return close_after ? SendOutcome::Close : SendOutcome::KeepOpen;
  }

  // Notifies after unlocking, so woken waiters do not immediately block on mu_.
  void count_answer() {
    {
      std::lock_guard lock(mu_);
      ++answered_;
    }
    log_cv_.notify_all();
  }

  // Timestamps the request on the monotonic clock once it has been read whole; requests_json
  // reports this time.
  void record(const Request& req, std::uint64_t connection) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.headers = req.headers;
    r.body = req.body;
    r.connection = connection;
    r.received_at = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      log_.push_back(std::move(r));
    }
    log_cv_.notify_all();
  }

  FakeResponse choose_response(const std::string& method, const std::string& path) {
    // HEAD takes its answer from GET unless it has a script of its own.
    const std::string effective = method == "HEAD" ? "GET" : method;
    {
      std::lock_guard lock(mu_);
      auto it = scripts_.find({method, path});
      if (it == scripts_.end() && method == "HEAD") it = scripts_.find({effective, path});
      if (it != scripts_.end()) {
        Script& s = it->second;
        // Scripts are never empty, since script_sequence erases on an empty list, so size()-1
        // cannot wrap. Three responses given as queued, running, done answer successive calls as
        // queued, running, done, done, and so on.
        const std::size_t index = std::min(s.calls, s.responses.size() - 1);
        ++s.calls;
        return s.responses[index];
      }
    }
    return default_response(effective, path);
  }

  // Without scripts, the defaults give a working flow: a model list, an image generation pointing
  // at /files/default.png, a queued video task, and any single-segment task id reported as
  // completed with a file URL. The files themselves are served too; everything else is a JSON 404.
  FakeResponse default_response(const std::string& method, const std::string& path) const {
    if (method == "GET" && path == "/v1/models") {
      return answer(200, R"({"object":"list","data":[{"id":"tavik-image-2.1-flash","object":"model"},)"
                         R"({"id":"tavik-video-v2.0","object":"model"}]})");
    }
    if (method == "POST" && path == "/v1/images/generations") {
      json::Writer w;
      w.begin_object();
      w.key("created");
      w.u64(1765610784);
      w.key("data");
      w.begin_array();
      w.begin_object();
      w.key("url");
      w.string(origin_ + "/files/default.png");
      w.end_object();
      w.end_array();
      w.end_object();
      return answer(200, w.take());
    }
    if (method == "POST" && path == "/v1/videos") {
      return answer(200, R"({"id":"task_default","object":"video","status":"queued","progress":0})");
    }
    constexpr std::string_view kVideos = "/v1/videos/";
    // Matches exactly one segment after /v1/videos/: /v1/videos/abc matches, but /v1/videos/ and
    // /v1/videos/abc/content do not.
    if (method == "GET" && path.starts_with(kVideos) && path.size() > kVideos.size() &&
        path.find('/', kVideos.size()) == std::string::npos) {
      json::Writer w;
      w.begin_object();
      w.key("id");
      // The id is echoed back, lossily decoded, because a path may hold bytes that are not UTF-8.
      w.string(decode_utf8_lossy(std::string_view(path).substr(kVideos.size())));
      w.key("object");
      w.string("video");
      w.key("status");
      w.string("completed");
      w.key("progress");
      w.u64(100);
      w.key("video_url");
      // The URL points at clip.webm only when a clip was given, matching the route below that
      // serves it.
      w.string(origin_ + (options_.video_clip.empty() ? "/files/default.mp4" : "/files/clip.webm"));
      w.end_object();
      return answer(200, w.take());
    }
    if (method == "GET" && path == "/files/default.png") {
      FakeResponse r = answer(200, fake_png_bytes());
      r.content_type = "image/png";
      return r;
    }
    if (method == "GET" && path == "/files/default.mp4") {
      FakeResponse r = answer(200, fake_mp4_bytes());
      r.content_type = "video/mp4";
      return r;
    }
    if (method == "GET" && path == "/files/clip.webm" && !options_.video_clip.empty()) {
      FakeResponse r = answer(200, options_.video_clip);
      r.content_type = "video/webm";
      return r;
    }
    return answer(404, json_error_body("not found"));
  }

  FakeResponse answer_control(const Request& req, std::string_view path) {
    FakeResponse r = control_result(req, path);
    // Lets a page on another origin call the control endpoints as well.
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return r;
  }

  FakeResponse control_result(const Request& req, std::string_view path) {
    // A preflight OPTIONS to any control path gets 204 with the allowed methods and headers.
    if (req.method == "OPTIONS") {
      FakeResponse r;
      r.status = 204;
      // A 204 has no body, and clearing the type keeps Content-Type out of the head.
      r.content_type.clear();
      r.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                   {"Access-Control-Allow-Headers", "Content-Type"}};
      return r;
    }
    if (path == "/__control/script" && req.method == "POST") {
      auto script = read_control_script(req.body);
      if (!script) return answer(400, json_error_body(script.error()));
      script_sequence(std::move(script->method), std::move(script->path), std::move(script->responses));
      return answer(200, kOkBody);
    }
    if (path == "/__control/requests" && req.method == "GET")
      return answer(200, requests_json(requests(), started_at_));
    if (path == "/__control/release" && req.method == "POST") {
      auto parsed = json::parse_text(req.body);
      if (!parsed || !parsed->is_object() || !parsed->contains("gate") || !(*parsed)["gate"].is_string()) {
        return answer(400, json_error_body("the body must be {\"gate\": name}"));
      }
      release_gate((*parsed)["gate"].get<std::string>());
      return answer(200, kOkBody);
    }
    if (path == "/__control/reset" && req.method == "POST") {
      // Clears scripts, the log, the answer count and open gates for the whole service, not only
      // for control use.
      reset();
      return answer(200, kOkBody);
    }
    return answer(404, json_error_body("not found"));
  }

  const FakeServiceOptions options_;
  // The concurrency hint of 1 matches the single thread that runs the context.
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string origin_;

  // Touched only on the service's thread.
  bool stopping_ = false;
  // Every connection being served is listed here, so close_everything can reach it; serve() adds
  // and removes entries.
  std::unordered_set<Connection*> live_;
  std::uint64_t connections_accepted_ = 0;
  // Set at construction; receivedAtMs in /__control/requests counts from this moment.
  const std::chrono::steady_clock::time_point started_at_ = std::chrono::steady_clock::now();

  // mu_ guards scripts_, log_, answered_ and open_gates_, and log_cv_ waits on it.
  mutable std::mutex mu_;
  mutable std::condition_variable log_cv_;
  std::map<std::pair<std::string, std::string>, Script> scripts_;
  std::vector<RecordedRequest> log_;
  std::size_t answered_ = 0;
  // A released gate stays open until reset, which is what lets later answers through at once.
  std::set<std::string> open_gates_;
  // Connections waiting at a gate; touched only on the service's thread.
  std::multimap<std::string, Connection*> gate_waiters_;

  // Kept apart from mu_, so stop() never holds the data lock while joining.
  std::mutex stop_mu_;
  std::thread thread_;  // last: it starts once everything above exists
};

// ---------------------------------------------------------------------------

FakeTavikService::FakeTavikService() : FakeTavikService(FakeServiceOptions{}) {}

FakeTavikService::FakeTavikService(FakeServiceOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Stops before impl_ is destroyed; Impl's destructor then calls stop() again, finds the thread
// joined and returns.
FakeTavikService::~FakeTavikService() { impl_->stop(); }

std::uint16_t FakeTavikService::port() const { return impl_->port(); }

std::string FakeTavikService::origin() const { return impl_->origin(); }

std::string FakeTavikService::base_url() const { return impl_->origin() + "/v1"; }

std::string FakeTavikService::url(std::string_view path) const { return impl_->origin() + std::string(path); }

// A single response, which repeats for every later call to that method and path.
void FakeTavikService::script(std::string method, std::string path, FakeResponse response) {
  std::vector<FakeResponse> responses;
  responses.push_back(std::move(response));
  impl_->script_sequence(std::move(method), std::move(path), std::move(responses));
}

void FakeTavikService::script_sequence(std::string method, std::string path, std::vector<FakeResponse> responses) {
  impl_->script_sequence(std::move(method), std::move(path), std::move(responses));
}

// states answers successive polls of that task, with the last one repeating; an empty list removes
// the script.
void FakeTavikService::script_video_task(std::string id, std::vector<FakeResponse> states) {
  impl_->script_sequence("GET", "/v1/videos/" + id, std::move(states));
}

void FakeTavikService::serve_file(std::string path, std::string bytes, std::string content_type) {
  FakeResponse r;
  r.body = std::move(bytes);
  r.content_type = std::move(content_type);
  script("GET", std::move(path), std::move(r));
}

std::vector<RecordedRequest> FakeTavikService::requests() const { return impl_->requests(); }

// Matches by route, so targets with a query or in absolute form still count for path.
std::vector<RecordedRequest> FakeTavikService::requests_to(std::string_view method, std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : impl_->requests()) {
    if (r.method == method && route_path(r.target) == path) out.push_back(std::move(r));
  }
  return out;
}

void FakeTavikService::clear_requests() { impl_->clear_requests(); }

bool FakeTavikService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait_for_requests(count, timeout);
}

bool FakeTavikService::wait_for_answers(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait_for_answers(count, timeout);
}

void FakeTavikService::reset() { impl_->reset(); }

void FakeTavikService::release_gate(std::string_view name) { impl_->release_gate(std::string(name)); }

void FakeTavikService::stop() { impl_->stop(); }

// Binds a loopback socket to a system-chosen port but never listens on it. Connecting to it is
// refused, and the port stays taken for the object's life.
ClosedPort::ClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved first because close may change it.
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "bind");
  }
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Optional fields that are not given are left out of the object, not written as null.
std::string fake_video_task_state(std::string_view status, std::optional<double> progress,
                                  std::optional<std::string> video_url) {
  json::Value body = json::Value::object();
  body["object"] = "video";
  body["status"] = std::string(status);
  if (progress) body["progress"] = *progress;
  if (video_url) body["video_url"] = *video_url;
  return json::to_compact_text(body);
}

// Three shapes of a task-creation reply: the id at the top level, under data.task_id, or as a
// number. Numeric ignores id and always sends 42.
std::string fake_created_task_body(TaskIdShape shape, std::string_view id, std::string_view status) {
  json::Value body = json::Value::object();
  switch (shape) {
    case TaskIdShape::Flat:
      body["id"] = std::string(id);
      body["status"] = std::string(status);
      break;
    case TaskIdShape::Nested:
      body["data"] = json::Value::object();
      body["data"]["task_id"] = std::string(id);
      body["data"]["status"] = std::string(status);
      break;
    case TaskIdShape::Numeric:
      body["id"] = 42;
      body["status"] = std::string(status);
      break;
  }
  return json::to_compact_text(body);
}

}  // namespace tavik::testing
