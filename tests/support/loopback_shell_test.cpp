/*
 * Tests drive LoopbackServer over real sockets: each test starts a server on a free port through
 * the fixture's start(), sends hand-built HTTP/1.1 requests carrying the Host and X-Shell-Token
 * headers, and checks status, Content-Type and body bytes exactly. Swapped command handlers show
 * whether a request reached the program (CountingHandler) or let the test keep responders and
 * answer them later from other threads (ParkingHandler). The fixture declares the runtime before
 * the server, so the server is destroyed first. start() stops any earlier server, because stop()
 * must run while the runtime still runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "invoke_handler.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/shell/asset_store.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http_client.hpp"

namespace tavik::loopback {
namespace {

namespace http = tavik::testing;
using namespace std::chrono_literals;

// Only visible ASCII, so is_valid_token accepts it. It holds lower-case letters so that the
// upper-cased copy in the token test really differs from it.
constexpr std::string_view kToken = "t0ken-For_Tests.42~";
// The exact bytes tavik::invoke_handler answers for get_app_info; several tests compare whole
// bodies against it.
constexpr std::string_view kAppInfoJson =
    R"({"name":"Tavik Oculo","version":"0.2.10","apiBaseUrl":"https://api.tavikai.example/v1"})";

// Counts the calls that reach the program's handler, so a test can tell a
// refused request from one that was refused by the command itself.
struct CountingHandler {
  // Shared so that the copy captured by the handler and the copy the test reads are one counter,
  // even after the handler is moved into the server. It is atomic because handlers run on the
  // runtime's workers.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  platform::CommandHandler handler() const {
    return [calls = calls](platform::AppHandle& app, platform::Invocation& call) {
      ++*calls;
      // Counts before delegating, so a call the command itself rejects still counts. Only requests
      // the server refuses on its own leave the counter at zero.
      return tavik::invoke_handler(app, call);
    };
  }
};

// Keeps the responders of the calls it takes, to answer them later.
struct ParkingHandler {
  // Shared between the handler, which runs on runtime workers, and the test thread. All access
  // goes through mutex, and changed is signalled each time a responder is parked.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::Responder> parked;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  platform::CommandHandler handler() const {
    return [state = state](platform::AppHandle&, platform::Invocation& call) {
      std::lock_guard lock(state->mutex);
      // Moving the responder out leaves the call unanswered until the test resolves it, rejects it
      // or destroys it.
      state->parked.push_back(std::move(call.responder));
      state->changed.notify_all();
      return true;
    };
  }
  // Waits at most 20 seconds, so a call that never arrives fails the ASSERT instead of hanging.
  // Counts are relative to the last take(), which empties the list: after the first call is taken,
  // wait_for(1) waits for the next one.
  bool wait_for(std::size_t count) const {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, 20s, [&] { return state->parked.size() >= count; });
  }
  // Swapping under the lock empties the shared list in one step. The caller then owns the
  // responders, and destroying one unanswered still ends its call (see the third call in the
  // late-answer test).
  std::vector<platform::Responder> take() const {
    std::vector<platform::Responder> taken;
    std::lock_guard lock(state->mutex);
    taken.swap(state->parked);
    return taken;
  }
};

class LoopbackShellTest : public ::testing::Test {
 protected:
  // A previous server is stopped before the new one is built. make_unique constructs the new
  // server first, and only the assignment destroys the old one, which is already stopped by then.
  // Port 0 lets the server pick a free port.
  void start(platform::CommandHandler handler = &tavik::invoke_handler, std::string_view token = kToken) {
    if (server_) server_->stop();
    server_ =
        std::make_unique<LoopbackServer>(runtime_, std::filesystem::path(::testing::TempDir()) / "loopback-shell-app",
                                         std::string(token), std::move(handler));
    port_ = server_->start(0);
    // An ASSERT inside this void helper returns only from start(). The failure is still recorded
    // for the test.
    ASSERT_NE(port_, 0);
    ASSERT_EQ(server_->port(), port_);
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_); }
  static std::string token_header(std::string_view token = kToken) { return "X-Shell-Token: " + std::string(token); }
  // encoded_command goes into the path verbatim, so tests can pass percent-encoded names and also
  // malformed escapes.
  std::string invoke_request(std::string_view encoded_command, std::string_view body = {}) const {
    return http::make_request("POST", "/invoke/" + std::string(encoded_command), {host(), token_header()}, body);
  }
  http::RawHttpResponse invoke(std::string_view encoded_command, std::string_view body = {}) const {
    return http::exchange(port_, invoke_request(encoded_command, body));
  }
  // No token header: pages need only the right Host.
  http::RawHttpResponse get(std::string_view target) const {
    return http::exchange(port_, http::make_request("GET", target, {host()}));
  }

  // Opens /events and reads up to the comment that says it is registered.
  std::unique_ptr<http::RawHttpConnection> subscribe() const {
    auto connection = std::make_unique<http::RawHttpConnection>(port_);
    connection->send(http::make_request("GET", "/events", {host(), token_header()}));
    // The head ends with \r\n\r\n, which holds no "\n\n". The first "\n\n" is therefore the end of
    // the opening comment line, and after it the client is registered and sees every later event.
    const std::string opening = connection->read_until("\n\n");
    EXPECT_EQ(opening.rfind("HTTP/1.1 200 ", 0), 0u) << opening;
    EXPECT_NE(opening.find("\r\nContent-Type: text/event-stream\r\n"), std::string::npos) << opening;
    EXPECT_EQ(opening.substr(opening.size() - 2), "\n\n");
    EXPECT_EQ(opening.substr(opening.find("\r\n\r\n") + 4, 1), ":") << "a comment must open the stream";
    return connection;
  }

  // Declared first so that it outlives the server.
  platform::Runtime runtime_{2};
  std::unique_ptr<LoopbackServer> server_;
  std::uint16_t port_ = 0;
};

// The server's refusals are bodies holding one JSON string. This returns false when the text does
// not parse or parses to any other kind of value.
bool is_json_string(const std::string& text) {
  auto parsed = json::parse_text(text);
  return parsed && parsed->is_string();
}

// The body may be empty, {} or hold unused fields, and all give the same answer. Percent escapes
// decode with either hex case: get%5Fapp%5finfo becomes get_app_info.
TEST_F(LoopbackShellTest, GetAppInfoAnswersWithTheProgramsJson) {
  start();
  struct Case {
    std::string_view command;
    std::string_view body;
  };
  const Case cases[] = {
      {"get_app_info", ""},
      {"get_app_info", "{}"},
      {"get%5Fapp%5finfo", R"({"unused": [1, 2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.body));
    const auto response = invoke(c.command, c.body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.body, kAppInfoJson);
  }
}

// Lookup is exact and case-sensitive after decoding, and the rejection quotes the decoded name,
// including its space, slash, colon or pipe. An empty name is looked up too and yields two spaces
// between "Command" and "not". A plugin-style name whose plugin is not registered is not found
// either.
TEST_F(LoopbackShellTest, UnknownCommandsAreRejectedWithTheirName) {
  start();
  struct Case {
    std::string_view encoded;
    std::string_view name;
  };
  const Case cases[] = {
      {"Get_app_info", "Get_app_info"},
      {"get_app_info%20", "get_app_info "},
      {"get_app_inf", "get_app_inf"},
      {"get_app_info%2Fx", "get_app_info/x"},
      {"plugin%3Anone%7Cping", "plugin:none|ping"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoded));
    const auto response = invoke(c.encoded);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.body, "\"Command " + std::string(c.name) + " not found\"");
  }
}

// Arguments must be one JSON object. Truncated text, two values, arrays, strings and numbers are
// refused. So are a truncated escape (%5) and non-hex digits (%zz). All of these are refused
// before the handler, so the counter must stay 0.
TEST_F(LoopbackShellTest, UnusableCallsAreRefusedBeforeAnyHandlerRuns) {
  CountingHandler counting;
  start(counting.handler());
  struct Case {
    std::string_view encoded;
    std::string_view body;
  };
  const Case cases[] = {
      {"get_app_info", "{"},
      {"get_app_info", "nul"},
      {"get_app_info", "{} {}"},
      {"get_app_info", "[]"},
      {"get_app_info", "\"text\""},
      {"get_app_info", "42"},
      {"get%5", ""},
      {"get%zzapp", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoded) + " " + std::string(c.body));
    const auto response = invoke(c.encoded, c.body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_TRUE(is_json_string(response.body)) << response.body;
  }
  EXPECT_EQ(counting.calls->load(), 0);
}

// The token is compared byte for byte. A prefix, an extension, a case change and a repeated header
// all fail. A duplicated Host is a malformed request (400) rather than a refusal (403). A page
// request may carry the token without harm.
TEST_F(LoopbackShellTest, TokenAndHostAreCheckedBeforeAnythingIsServed) {
  CountingHandler counting;
  start(counting.handler());
  const std::string right_host = host();
  const std::string token = token_header();
  std::string shorter(kToken);
  shorter.pop_back();
  std::string upper(kToken);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"call without a token", "POST", "/invoke/get_app_info", {right_host}, 403},
      {"call with a wrong token", "POST", "/invoke/get_app_info", {right_host, token_header("wrong")}, 403},
      {"call with an empty token", "POST", "/invoke/get_app_info", {right_host, "X-Shell-Token:"}, 403},
      {"call with a prefix of the token", "POST", "/invoke/get_app_info", {right_host, token_header(shorter)}, 403},
      {"call with the token and more",
       "POST",
       "/invoke/get_app_info",
       {right_host, token_header(std::string(kToken) + "x")},
       403},
      {"call with the token in upper case", "POST", "/invoke/get_app_info", {right_host, token_header(upper)}, 403},
      {"call with the token twice", "POST", "/invoke/get_app_info", {right_host, token, token}, 403},
      {"call with the token from another host",
       "POST",
       "/invoke/get_app_info",
       {"Host: localhost:" + std::to_string(port_), token},
       403},
      {"call with the token and the right host", "POST", "/invoke/get_app_info", {right_host, token}, 200},
      {"events without a token", "GET", "/events", {right_host}, 403},
      {"events with a wrong token", "GET", "/events", {right_host, token_header("wrong")}, 403},
      {"page for a rebound name", "GET", "/", {"Host: attacker.example:" + std::to_string(port_)}, 403},
      {"page for localhost", "GET", "/", {"Host: localhost:" + std::to_string(port_)}, 403},
      {"page for another port", "GET", "/", {"Host: 127.0.0.1:" + std::to_string(port_ + 1)}, 403},
      {"page without a port", "GET", "/", {"Host: 127.0.0.1"}, 403},
      {"page with a trailing dot", "GET", "/", {"Host: 127.0.0.1.:" + std::to_string(port_)}, 403},
      {"page without a host", "GET", "/", {}, 403},
      {"page with two hosts", "GET", "/", {right_host, right_host}, 400},
      {"page for the right host", "GET", "/", {right_host}, 200},
      {"page for the right host with a token", "GET", "/", {right_host, token}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = http::exchange(port_, http::make_request(c.method, c.target, c.headers));
    EXPECT_EQ(response.status, c.status) << response.body;
    // A 403 never carries the page, so a refused request cannot read the shim or the token inside
    // it.
    if (c.status == 403) {
      EXPECT_TRUE(is_json_string(response.body)) << response.body;
      EXPECT_EQ(response.body.find("<script"), std::string::npos);
    }
  }
  // Exactly one case has both the token and the right Host, so exactly one call reaches the
  // handler.
  EXPECT_EQ(counting.calls->load(), 1) << "only the call with the token and the right host may run";
}

// Empty tokens, blanks, control bytes, non-ASCII bytes and lengths over 4096 are refused, while
// 4096 is still accepted. HTML and JavaScript specials are valid because the shim escapes them.
// The constructor refuses the same tokens with std::invalid_argument.
TEST_F(LoopbackShellTest, TokensMustBeUsableAsHeaderValues) {
  struct Case {
    std::string token;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {"with space", false},
      {"tab\t", false},
      {"caf\xC3\xA9", false},
      {"line\nbreak", false},
      {std::string(4097, 'a'), false},
      {"a", true},
      {std::string(4096, '~'), true},
      {"</script>\"'\\&", true},
  };
  for (const auto& c : cases) {
    // Truncated so that the 4096- and 4097-byte tokens keep the trace readable.
    SCOPED_TRACE(c.token.substr(0, 20));
    EXPECT_EQ(is_valid_token(c.token), c.valid);
    if (!c.valid) {
      EXPECT_THROW(
          { LoopbackServer server(runtime_, std::filesystem::path("/tmp/unused"), c.token, &tavik::invoke_handler); },
          std::invalid_argument);
    }
  }
}

TEST_F(LoopbackShellTest, PagesGetTheShimBeforeTheirFirstScript) {
  start();
  const auto& assets = platform::embedded_assets();
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index.has_value());
  const std::string original(index->begin(), index->end());
  ASSERT_NE(original.find("<script"), std::string::npos) << "the start page is expected to have scripts";
  const std::string shim = shell_shim(kToken);

  // A nested path with a query and an unknown file both get the start page with the shim, like /
  // and /index.html.
  for (std::string_view target : {"/", "/index.html", "/settings/general?tab=1", "/no-such-file"}) {
    SCOPED_TRACE(std::string(target));
    const auto response = get(target);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "text/html");
    const std::size_t head = response.body.find("<head>");
    ASSERT_NE(head, std::string::npos);
    const std::size_t after_head = head + std::string_view("<head>").size();
    // The shim must follow <head> directly, and no script may come before it. Removing the shim
    // must give back the embedded page byte for byte.
    EXPECT_EQ(response.body.compare(after_head, shim.size(), shim), 0) << "the shim must follow <head> directly";
    EXPECT_EQ(response.body.find("<script"), after_head) << "no script may run before the shim";
    std::string without_shim = response.body;
    without_shim.erase(after_head, shim.size());
    EXPECT_EQ(without_shim, original) << "nothing but the shim may change";
  }

  // Other files pass through untouched.
  std::optional<std::string> script_key;
  // Any script works; the last .js key is kept. Its bytes and type must pass unchanged.
  for (const auto& key : assets.keys()) {
    if (key.ends_with(".js")) script_key = key;
  }
  ASSERT_TRUE(script_key.has_value());
  const auto script = assets.get(*script_key);
  const auto response = get(*script_key);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "text/javascript");
  EXPECT_EQ(response.body, std::string(script->begin(), script->end()));

  // Connection: close lets the read end without a body. HEAD must report the length of the
  // injected page, which is the original size plus the shim size, while sending no body.
  const auto head_only = http::exchange(port_, http::make_request("HEAD", "/", {host(), "Connection: close"}));
  EXPECT_EQ(head_only.status, 200);
  EXPECT_EQ(head_only.header("Content-Length"), std::to_string(original.size() + shim.size()));
  EXPECT_EQ(head_only.body, "");
}

// Each token restarts the server, so the page it serves embeds that token.
TEST_F(LoopbackShellTest, TheTokenCannotEscapeTheShimScript) {
  const std::string tokens[] = {
      "</script><script>alert(1)</script>",
      "</SCRIPT><!--",
      "\"quoted\"'single'",
      "back\\slash\\u0022",
      "a&amp;b>c<d",
      "plain-token_123",
  };
  for (const auto& token : tokens) {
    SCOPED_TRACE(token);
    start(&tavik::invoke_handler, token);
    const auto response = get("/");
    ASSERT_EQ(response.status, 200);
    const std::string shim = shell_shim(token);
    const std::size_t at = response.body.find(shim);
    ASSERT_NE(at, std::string::npos);

    std::string lower = shim;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Lower-casing catches </SCRIPT> as well. The only "</script" may be the shim's own final end
    // tag, so no token text can close the element early or open an HTML comment.
    EXPECT_EQ(lower.find("</script"), lower.size() - std::string_view("</script>").size())
        << "only the shim's own end tag may close it";
    EXPECT_EQ(lower.find("<!--"), std::string::npos);

    const std::string_view prefix = "var token = ";
    const std::size_t literal = shim.find(prefix);
    ASSERT_NE(literal, std::string::npos);
    // The literal runs from after "var token = " up to ";\n". It must parse as JSON and give back
    // the exact token, so the escaping can be reversed.
    const std::size_t start_of_literal = literal + prefix.size();
    const std::size_t end_of_literal = shim.find(";\n", start_of_literal);
    const auto parsed = json::parse_text(shim.substr(start_of_literal, end_of_literal - start_of_literal));
    ASSERT_TRUE(parsed.ok());
    ASSERT_TRUE(parsed->is_string());
    EXPECT_EQ(parsed->get<std::string>(), token);

    // The server accepts the very token it embedded.
    const auto call =
        http::exchange(port_, http::make_request("POST", "/invoke/get_app_info", {host(), token_header(token)}));
    EXPECT_EQ(call.status, 200);
  }
}

// <head> is matched regardless of case and with attributes, and <header> is not taken for it.
// Without <head> the shim follows the <html ...> tag. Without either it goes first. For example,
// <html><header><script> gets the shim right after <html>.
TEST_F(LoopbackShellTest, ShimPlacementFollowsTheHeadTag) {
  struct Case {
    std::string html;
    std::string expected;  // [shim] marks where the shim goes
  };
  const Case cases[] = {
      {"<html><HEAD lang=x><script>1</script></HEAD>", "<html><HEAD lang=x>[shim]<script>1</script></HEAD>"},
      {"<html><header></header><head><script>", "<html><header></header><head>[shim]<script>"},
      {"<html><header><script>", "<html>[shim]<header><script>"},
      {"<!doctype html><html lang=en><body><script>", "<!doctype html><html lang=en>[shim]<body><script>"},
      {"<script>first</script>", "[shim]<script>first</script>"},
  };
  const std::string shim = shell_shim("tok");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    std::string injected = inject_shell_shim(c.html, "tok");
    const std::size_t at = injected.find(shim);
    ASSERT_NE(at, std::string::npos);
    // Replacing the shim with a marker keeps the expected strings short.
    injected.replace(at, shim.size(), "[shim]");
    EXPECT_EQ(injected, c.expected);
  }
}

TEST_F(LoopbackShellTest, AnswersKeepTheirKindAndBytes) {
  // The explicit length of 15 keeps the embedded NUL bytes, which a plain literal constructor
  // would stop at. The body must arrive as application/octet-stream with every byte intact.
  const std::string bytes("\x00\x01\xFF\xFE\r\n\"binary\"\x00", 15);
  const json::Value rejection = {{"code", "QUOTA_EXCEEDED"},
                                 {"message", "\xE9\xA2\x9D\xE5\xBA\xA6\xE4\xB8\x8D\xE8\xB6\xB3"},
                                 {"detail", {{"left", 0}, {"retry", nullptr}}}};
  // The lambda answers the four test commands itself and passes every other command to the
  // program's handler.
  start([bytes, rejection](platform::AppHandle& app, platform::Invocation& call) {
    if (call.command == "read_bytes") {
      call.responder.resolve_bytes(bytes);
    } else if (call.command == "fail_with_object") {
      call.responder.reject(rejection);
    } else if (call.command == "fail_with_text") {
      call.responder.reject_text("no \"luck\"");
    } else if (call.command == "echo") {
      call.responder.resolve_json(json::to_compact_text(call.payload));
    } else {
      return tavik::invoke_handler(app, call);
    }
    return true;
  });
  // The plugin command is reached by encoding its colon and pipe as %3A and %7C.
  server_->plugins().add("plugin:probe|ping", [](platform::AppHandle&, platform::Invocation& call) {
    call.responder.resolve_json("\"pong\"");
  });

  struct Case {
    std::string_view command;
    std::string_view body;
    int status;
    std::string_view content_type;
    std::string expected;
  };
  // An object rejection comes back as its compact JSON, and a text rejection as a JSON string with
  // escaped quotes. echo shows that arguments are parsed and re-serialized: keys come out as "a"
  // then "b", spacing is dropped, and an empty body becomes {}.
  const Case cases[] = {
      {"read_bytes", "", 200, "application/octet-stream", bytes},
      {"fail_with_object", "", 400, "application/json", json::to_compact_text(rejection)},
      {"fail_with_text", "", 400, "application/json", R"("no \"luck\"")"},
      {"echo", R"({"b":[1,2.5,"x"],"a":null})", 200, "application/json", R"({"a":null,"b":[1,2.5,"x"]})"},
      {"echo", "", 200, "application/json", "{}"},
      {"plugin%3Aprobe%7Cping", "", 200, "application/json", "\"pong\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    const auto response = invoke(c.command, c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Content-Type"), c.content_type);
    EXPECT_EQ(response.body, c.expected);
  }
}

TEST_F(LoopbackShellTest, LateAnswersFromOtherThreadsReachTheirConnection) {
  ParkingHandler parking;
  start(parking.handler());
  http::RawHttpConnection connection(port_);
  // Two calls in one write: each must get its own answer, in order.
  connection.send(invoke_request("first") + invoke_request("second"));
  ASSERT_TRUE(parking.wait_for(1));
  std::thread answering([responders = parking.take()]() mutable {
    // The delay makes the answer come from a foreign thread while the server is already waiting
    // for it.
    std::this_thread::sleep_for(50ms);
    responders.at(0).resolve_json(R"({"call":1})");
  });
  const auto first = connection.read_final_response();
  answering.join();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"call":1})");

  ASSERT_TRUE(parking.wait_for(1));
  std::thread rejecting([responders = parking.take()]() mutable { responders.at(0).reject_text("second refused"); });
  const auto second = connection.read_final_response();
  rejecting.join();
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, "\"second refused\"");

  // A responder dropped without answering still ends the call.
  ASSERT_EQ(parking.take().size(), 0u);
  connection.send(invoke_request("third"));
  ASSERT_TRUE(parking.wait_for(1));
  // clear() destroys the responder without answering. The server must still end the call with a
  // 400 JSON string.
  parking.take().clear();
  const auto third = connection.read_final_response();
  EXPECT_EQ(third.status, 400);
  EXPECT_TRUE(is_json_string(third.body)) << third.body;
}

TEST_F(LoopbackShellTest, EventsReachEveryClientConnectedBeforeTheyWereEmitted) {
  start();
  // Emitted before anyone subscribes, this event must not be replayed to later clients.
  ASSERT_TRUE(server_->app().emit("generation://job-updated", R"({"id":"before"})").ok());

  auto first = subscribe();
  auto second = subscribe();
  auto leaving = subscribe();
  // Closing one client must not stop delivery to the others or make emit fail.
  leaving.reset();

  ASSERT_TRUE(
      server_->app().emit("generation://job-updated", "{\n  \"id\": \"job-1\",\r\n  \"status\": \"running\"\n}").ok());
  ASSERT_TRUE(server_->app().emit("generation://job-finished", R"({"id":"job-1","text":"a\nb"})").ok());
  // Each CR and each LF in the data becomes one space, so "\r\n  " turns into four spaces and the
  // data stays on one SSE line. The escaped \n inside a JSON string stays as backslash and n.
  const std::string expected[] = {
      "event: generation://job-updated\ndata: {   \"id\": \"job-1\",    \"status\": \"running\" }\n\n",
      "event: generation://job-finished\ndata: {\"id\":\"job-1\",\"text\":\"a\\nb\"}\n\n",
  };
  for (auto* client : {first.get(), second.get()}) {
    for (const auto& event : expected) EXPECT_EQ(client->read_until("\n\n"), event);
  }

  // Names that are empty or contain CR or LF are refused, because they would break the event line.
  for (std::string_view bad_name : {"", "job\nupdated", "job\rupdated"}) {
    EXPECT_FALSE(server_->app().emit(bad_name, "{}").ok());
  }
}

TEST_F(LoopbackShellTest, MalformedRequestsAreRefusedAndServingGoesOn) {
  CountingHandler counting;
  start(counting.handler());
  const std::string h = host();
  const std::string t = token_header();
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // Oversized lengths, including one that overflows any integer, give 413 before any body is read.
  // A head with no terminator gives 431 once it passes the limit instead of waiting, and 120
  // fields exceed the field limit. HTTP/2 gives 505 and chunked bodies give 501.
  const std::vector<Case> cases = {
      {"not HTTP", "hello there\r\n\r\n", 400},
      {"no version", "GET /\r\n" + h + "\r\n\r\n", 400},
      {"two spaces", "GET  / HTTP/1.1\r\n" + h + "\r\n\r\n", 400},
      {"absolute target", "GET http://127.0.0.1/ HTTP/1.1\r\n" + h + "\r\n\r\n", 400},
      {"lower-case version", "GET / http/1.1\r\n" + h + "\r\n\r\n", 400},
      {"HTTP/2", "GET / HTTP/2.0\r\n" + h + "\r\n\r\n", 505},
      {"field without a colon", "GET / HTTP/1.1\r\n" + h + "\r\nBroken\r\n\r\n", 400},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", 400},
      {"folded field", "GET / HTTP/1.1\r\n" + h + "\r\nX-A: 1\r\n  2\r\n\r\n", 400},
      {"control character",
       "GET / HTTP/1.1\r\n" + h +
           "\r\nX-A: a\x01"
           "b\r\n\r\n",
       400},
      {"length not a number",
       "POST /invoke/get_app_info HTTP/1.1\r\n" + h + "\r\n" + t + "\r\nContent-Length: 2x\r\n\r\n{}", 400},
      {"two lengths",
       "POST /invoke/get_app_info HTTP/1.1\r\n" + h + "\r\n" + t +
           "\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       400},
      {"huge length",
       "POST /invoke/get_app_info HTTP/1.1\r\n" + h + "\r\n" + t +
           "\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       413},
      {"body over the limit",
       "POST /invoke/get_app_info HTTP/1.1\r\n" + h + "\r\n" + t +
           "\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n",
       413},
      {"chunked body",
       "POST /invoke/get_app_info HTTP/1.1\r\n" + h + "\r\n" + t +
           "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       501},
      {"head too large", "GET / HTTP/1.1\r\n" + h + "\r\nX-Fill: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n", 431},
      {"unending head", "GET / HTTP/1.1\r\n" + h + "\r\nX-Fill: " + std::string(kMaxHeadBytes * 2, 'a'), 431},
      {"too many fields",
       [&] {
         std::string r = "GET / HTTP/1.1\r\n" + h + "\r\n";
         for (int i = 0; i < 120; ++i) r += "X-" + std::to_string(i) + ": 1\r\n";
         return r + "\r\n";
       }(),
       431},
      {"call by GET", "GET /invoke/get_app_info HTTP/1.1\r\n" + h + "\r\n" + t + "\r\n\r\n", 405},
      {"call by PUT", "PUT /invoke/get_app_info HTTP/1.1\r\n" + h + "\r\n" + t + "\r\n\r\n", 405},
      {"events by POST", "POST /events HTTP/1.1\r\n" + h + "\r\n" + t + "\r\n\r\n", 405},
      {"page by DELETE", "DELETE / HTTP/1.1\r\n" + h + "\r\n\r\n", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection per case: each refusal must carry Connection: close and really close the
    // socket.
    http::RawHttpConnection connection(port_);
    connection.send(c.request);
    const auto response = connection.read_final_response();
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_TRUE(is_json_string(response.body)) << response.body;
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_TRUE(connection.wait_for_close());
  }
  EXPECT_EQ(counting.calls->load(), 0);
  // After all these refusals the server still answers a normal call.
  EXPECT_EQ(invoke("get_app_info").body, kAppInfoJson);
}

TEST_F(LoopbackShellTest, ConnectionsStayOpenUntilTheClientAsksToClose) {
  start();
  http::RawHttpConnection connection(port_);
  // Blank lines before a request are tolerated.
  connection.send("\r\n" + invoke_request("get_app_info"));
  EXPECT_EQ(connection.read_final_response().body, kAppInfoJson);

  // The body is only sent after the server has asked for it.
  connection.send(http::make_request("POST", "/invoke/get_app_info",
                                     {host(), token_header(), "Expect: 100-continue", "Content-Length: 2"}));
  // With Expect: 100-continue and no body yet, the server sends the interim 100 before it reads
  // anything. The body follows only after that.
  EXPECT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send("{}");
  EXPECT_EQ(connection.read_final_response().body, kAppInfoJson);

  // Only Connection: close ends this connection. Until then it carries requests one after another.
  connection.send(http::make_request("GET", "/", {host(), "Connection: close"}));
  const auto last = connection.read_final_response();
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(connection.wait_for_close());
}

TEST_F(LoopbackShellTest, StopEndsEveryConnectionAndAbandonsWaitingCalls) {
  ParkingHandler parking;
  start(parking.handler());
  // Three connections are open at stop(): a call waiting for its answer, an event stream and an
  // idle keep-alive connection.
  http::RawHttpConnection waiting_call(port_);
  waiting_call.send(invoke_request("never_answered"));
  ASSERT_TRUE(parking.wait_for(1));
  auto events = subscribe();
  http::RawHttpConnection idle(port_);
  idle.send(http::make_request("GET", "/index.html", {host()}));
  EXPECT_EQ(idle.read_final_response().status, 200);

  server_->stop();
  EXPECT_TRUE(waiting_call.wait_for_close());
  EXPECT_TRUE(events->wait_for_close());
  EXPECT_TRUE(idle.wait_for_close());
  // After stop() nothing listens, so connecting throws.
  EXPECT_THROW(http::RawHttpConnection late(port_), std::runtime_error);

  // Answers after the stop go nowhere, and harm nothing.
  auto responders = parking.take();
  ASSERT_EQ(responders.size(), 1u);
  // Answering after stop() must not fail, and emit still succeeds with no clients left.
  responders[0].resolve_json("{}");
  EXPECT_TRUE(server_->app().emit("generation://job-updated", "{}").ok());
  // A second stop() does nothing, and start() after a stop throws std::logic_error as a second
  // start() does.
  server_->stop();
  EXPECT_THROW(server_->start(0), std::logic_error);
}

}  // namespace
}  // namespace tavik::loopback
