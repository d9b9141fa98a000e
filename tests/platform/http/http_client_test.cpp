#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio/execution/context.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "platform/async/runtime.hpp"
#include "platform/http/curl_multi_driver.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/url_path_segment.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::ClosedPort;
using testing::FakeResponse;
using testing::FakeTavikService;

// What became of one request, gathered inside the runtime.
struct Outcome {
  std::optional<HttpFailure> send_failure;
  std::uint16_t status = 0;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::optional<HttpFailure> body_failure;
};

asio::awaitable<Outcome> fetch(HttpClient client, HttpRequest request) {
  Outcome outcome;
  HttpSendResult sent = co_await client.send(std::move(request));
  if (!sent) {
    outcome.send_failure = std::move(sent).error();
    co_return outcome;
  }
  HttpResponse response = std::move(sent).value();
  outcome.status = response.status();
  outcome.url = response.url();
  outcome.headers = response.headers();
  auto body = co_await response.bytes();
  if (body) {
    outcome.body = std::move(body).value();
  } else {
    outcome.body_failure = std::move(body).error();
  }
  co_return outcome;
}

HttpClient make_client(HttpClientOptions options = {}) {
  auto client = HttpClient::build(std::move(options));
  EXPECT_TRUE(client.ok());
  return std::move(client).value();
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Answers the first connection with plain text and closes it, so that a TLS
// handshake with it fails.
class NotTlsServer {
 public:
  NotTlsServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      asio::error_code ec;
      asio::ip::tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 400 Bad Request\r\n\r\n")), ec);
      socket.close(ec);
    });
  }
  ~NotTlsServer() {
    // Unblocks the accept when no client came.
    asio::error_code ec;
    asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  FakeTavikService service;
  FakeResponse scripted = answer(201, R"({"ok":true})");
  scripted.headers = {{"X-Trace", "abc"}};
  service.script("POST", "/v1/things", scripted);
  Runtime runtime(2);

  HttpRequest request;
  request.method = "POST";
  request.url = service.base_url() + "/things?x=1";
  request.headers = {{"Authorization", "Bearer k-1"}, {"Content-Type", "application/json"}, {"X-Empty", ""}};
  request.body = R"({"a":"b"})";
  const Outcome outcome = runtime.block_on(fetch(make_client(), std::move(request)));

  ASSERT_FALSE(outcome.send_failure) << outcome.send_failure->text;
  ASSERT_FALSE(outcome.body_failure);
  EXPECT_EQ(outcome.status, 201);
  EXPECT_EQ(outcome.body, R"({"ok":true})");
  EXPECT_EQ(outcome.url, service.base_url() + "/things?x=1");
  bool saw_trace = false;
  for (const auto& h : outcome.headers) saw_trace |= h.name == "X-Trace" && h.value == "abc";
  EXPECT_TRUE(saw_trace);

  const auto recorded = service.requests_to("POST", "/v1/things");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].target, "/v1/things?x=1");
  EXPECT_EQ(recorded[0].body, R"({"a":"b"})");
  EXPECT_EQ(recorded[0].headers.at("authorization"), "Bearer k-1");
  EXPECT_EQ(recorded[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(recorded[0].headers.at("x-empty"), "");
  EXPECT_FALSE(recorded[0].headers.contains("expect"));
}

TEST(HttpClientTest, ChunkedAndEmptyBodiesAndStatusesAreAnswers) {
  FakeTavikService service;
  FakeResponse chunked = answer(200, std::string(10000, 'c'));
  chunked.chunked = true;
  service.script("GET", "/v1/chunked", chunked);
  service.script("GET", "/v1/empty", answer(204, ""));
  service.script("GET", "/v1/moved", [] {
    FakeResponse r = answer(302, "");
    r.headers = {{"Location", "/v1/models"}};
    return r;
  }());
  service.script("GET", "/v1/broken", answer(500, "<html>oops</html>"));
  Runtime runtime(2);

  struct Row {
    std::string path;
    std::uint16_t status;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"/chunked", 200, std::string(10000, 'c')},
      {"/empty", 204, ""},
      {"/moved", 302, ""},  // not followed by default
      {"/broken", 500, "<html>oops</html>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const Outcome outcome = runtime.block_on(fetch(make_client(), get(service.base_url() + row.path)));
    ASSERT_FALSE(outcome.send_failure);
    ASSERT_FALSE(outcome.body_failure);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.body, row.body);
  }
  EXPECT_TRUE(service.requests_to("GET", "/v1/models").empty());
}

TEST(HttpClientTest, FollowsRedirectsOnlyWhenAskedAndReportsTheFinalAddress) {
  FakeTavikService service;
  FakeResponse moved = answer(302, "");
  moved.headers = {{"Location", "/v1/models"}};
  service.script("GET", "/v1/moved", moved);
  Runtime runtime(2);
  HttpClientOptions options;
  options.max_redirects = 3;
  const Outcome outcome = runtime.block_on(fetch(make_client(options), get(service.base_url() + "/moved")));
  ASSERT_FALSE(outcome.send_failure);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.url, service.base_url() + "/models");
  EXPECT_EQ(service.requests_to("GET", "/v1/models").size(), 1u);
}

// Where and how a request fails decides the stage a caller reports, so the
// failure must say whether the answer's head had arrived.
TEST(HttpClientTest, FailuresTellTheStageAndTheirCauses) {
  FakeTavikService service;
  // A head that must not come hangs, and a body that must not come waits
  // behind a gate that never opens: no row depends on which of two clocks
  // runs out first.
  FakeResponse slow_head = answer(200, "{}");
  slow_head.hang = true;
  FakeResponse slow_body = answer(200, R"({"late":true})");
  slow_body.body_gate = "never";
  FakeResponse truncated = answer(200, std::string(2000, 'x'));
  truncated.truncate_after = 100;
  FakeResponse closed = answer(200, "{}");
  closed.close_without_answer = true;
  service.script("GET", "/v1/slow-head", slow_head);
  service.script("GET", "/v1/slow-body", slow_body);
  service.script("GET", "/v1/truncated", truncated);
  service.script("GET", "/v1/closed", closed);
  const ClosedPort closed_port;
  const std::string refused_url = closed_port.origin() + "/v1/models";
  NotTlsServer not_tls;
  const std::string handshake_url = "https://127.0.0.1:" + std::to_string(not_tls.port()) + "/v1/models";

  struct Row {
    std::string url;
    bool fails_at_send;
    HttpFailureKind kind;
    bool timeout;
    bool connect;
  };
  const std::vector<Row> rows = {
      {service.base_url() + "/slow-head", true, HttpFailureKind::Request, true, false},
      {service.base_url() + "/slow-body", false, HttpFailureKind::Decode, true, false},
      {service.base_url() + "/truncated", false, HttpFailureKind::Decode, false, false},
      {service.base_url() + "/closed", true, HttpFailureKind::Request, false, false},
      {refused_url, true, HttpFailureKind::Request, false, true},
      {handshake_url, true, HttpFailureKind::Request, false, true},
  };
  Runtime runtime(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // Only the rows that test the time limit get a short one: a refusal or a
    // failed handshake must not turn into a time-out on a busy machine.
    HttpClientOptions options;
    options.timeout = row.timeout ? 300ms : 10s;
    Outcome outcome = runtime.block_on(fetch(make_client(options), get(row.url)));
    // The body's row needs the head, which the service sends at once, before
    // the short limit: a time-out before it only says that a loaded machine
    // was slower, so the row runs again with twice the limit.
    for (int attempt = 1;
         row.timeout && !row.fails_at_send && attempt < 8 && outcome.send_failure && outcome.send_failure->is_timeout;
         ++attempt) {
      options.timeout = *options.timeout * 2;
      outcome = runtime.block_on(fetch(make_client(options), get(row.url)));
    }
    const std::optional<HttpFailure>& failure = row.fails_at_send ? outcome.send_failure : outcome.body_failure;
    ASSERT_TRUE(failure.has_value()) << outcome.status << " " << outcome.body.size() << " "
                                     << (outcome.send_failure ? outcome.send_failure->text : "");
    if (!row.fails_at_send) {
      EXPECT_FALSE(outcome.send_failure);
      EXPECT_EQ(outcome.status, 200);
    }
    EXPECT_EQ(failure->kind, row.kind);
    EXPECT_EQ(failure->is_timeout, row.timeout);
    EXPECT_EQ(failure->is_connect, row.connect);
    EXPECT_EQ(failure->head_received, !row.fails_at_send);
    if (row.fails_at_send) {
      EXPECT_EQ(failure->text, "error sending request for url (" + row.url + ")");
    } else {
      EXPECT_EQ(failure->text, "error decoding response body");
    }
    ASSERT_FALSE(failure->causes.empty());
    EXPECT_FALSE(failure->causes.front().empty());
  }
}

TEST(HttpClientTest, ARequestsOwnLimitReplacesTheClients) {
  FakeTavikService service;
  FakeResponse slow = answer(200, "{}");
  slow.delay = 400ms;
  service.script("GET", "/v1/slow", slow);
  Runtime runtime(2);
  HttpClientOptions options;
  options.timeout = 100ms;
  HttpRequest request = get(service.base_url() + "/slow");
  request.timeout = 3s;
  const Outcome outcome = runtime.block_on(fetch(make_client(options), std::move(request)));
  EXPECT_FALSE(outcome.send_failure);
  EXPECT_EQ(outcome.status, 200);
}

// Nothing may reach the wire when a header would break the request apart or
// the address is not an HTTP one; and the failure must not quote the value.
TEST(HttpClientTest, RefusesUnusableRequestsBeforeSendingAnything) {
  FakeTavikService service;
  Runtime runtime(2);
  const std::string models = service.base_url() + "/models";
  struct Row {
    std::string label;
    HttpRequest request;
  };
  auto with_header = [&](std::string value) {
    HttpRequest r = get(models);
    r.headers = {{"Authorization", "Bearer " + std::move(value)}};
    return r;
  };
  std::vector<Row> rows;
  rows.push_back({"line break in a value", with_header("secret\r\nX-Injected: 1")});
  rows.push_back({"bare line feed", with_header("secret\nX-Injected: 1")});
  rows.push_back({"NUL in a value", with_header(std::string("sec\0ret", 7))});
  rows.push_back({"DEL in a value", with_header("sec\x7fret")});
  {
    HttpRequest r = get(models);
    r.headers = {{"Bad Name", "v"}};
    rows.push_back({"blank in a name", std::move(r)});
  }
  {
    HttpRequest r = get(models);
    r.method = "GET /x";
    rows.push_back({"method with a blank", std::move(r)});
  }
  rows.push_back({"another scheme", get("ftp://127.0.0.1:" + std::to_string(service.port()) + "/v1/models")});
  rows.push_back({"file scheme", get("file:///etc/passwd")});
  rows.push_back({"blank in the host", get("http://exa mple.com/v1/models")});
  rows.push_back({"no host", get("http://")});
  rows.push_back({"NUL in the address", get(models + std::string("\0/x", 3))});

  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string url = row.request.url;
    const Outcome outcome = runtime.block_on(fetch(make_client(), std::move(row.request)));
    ASSERT_TRUE(outcome.send_failure.has_value());
    EXPECT_EQ(outcome.send_failure->kind, HttpFailureKind::Builder);
    EXPECT_TRUE(outcome.send_failure->text.starts_with("builder error"));
    EXPECT_FALSE(outcome.send_failure->is_timeout);
    EXPECT_FALSE(outcome.send_failure->is_connect);
    for (const std::string& cause : outcome.send_failure->causes) {
      EXPECT_EQ(cause.find("secret"), std::string::npos) << cause;
    }
    EXPECT_EQ(outcome.send_failure->text.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(service.requests().empty());
}

asio::awaitable<void> fetch_and_forget(HttpClient client, std::string url) {
  HttpRequest request = get(std::move(url));
  Outcome ignored = co_await fetch(std::move(client), std::move(request));
  (void)ignored;
}

// Many requests wait together without a thread each: with two workers, all
// fifty requests are at the service at once while none has been answered.
TEST(HttpClientTest, ConcurrentRequestsDoNotHoldAThreadEach) {
  FakeTavikService service;
  FakeResponse held = answer(200, "{}");
  held.delay = 120s;
  service.script("GET", "/v1/held", held);
  Runtime runtime(2);
  for (int i = 0; i < 50; ++i) runtime.spawn(fetch_and_forget(make_client(), service.base_url() + "/held"));
  EXPECT_TRUE(service.wait_for_requests(50, 60s)) << service.requests().size() << " requests arrived";
}

// A body larger than the client's buffer must arrive whole when it is read
// slowly: the transfer holds back (the reader starts only once it has) and
// resumes, piece by piece.
TEST(HttpClientTest, StreamsALargeBodyToASlowReader) {
  FakeTavikService service;
  std::string big(5u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
  service.serve_file("/files/big.bin", big, "application/octet-stream");
  std::promise<void> held;
  std::future<void> held_once = held.get_future();
  std::atomic<int> holds{0};
  HttpClientOptions options;
  options.on_body_held = [&] {
    if (holds.fetch_add(1) == 0) held.set_value();
  };
  Runtime runtime(2);

  auto send = [](HttpClient client, std::string url) -> asio::awaitable<HttpSendResult> {
    co_return co_await client.send(get(std::move(url)));
  };
  HttpSendResult sent = runtime.block_on(send(make_client(options), service.url("/files/big.bin")));
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  ASSERT_EQ(held_once.wait_for(60s), std::future_status::ready) << "the transfer never held back for its reader";

  auto read_all = [](HttpResponse& response) -> asio::awaitable<std::pair<std::string, int>> {
    std::string all;
    int pieces = 0;
    for (;;) {
      HttpChunkResult piece = co_await response.chunk();
      if (!piece) co_return std::pair<std::string, int>{"read failed", pieces};
      if (!piece.value()) break;
      ++pieces;
      all += *piece.value();
    }
    co_return std::pair<std::string, int>{std::move(all), pieces};
  };
  const auto [body, pieces] = runtime.block_on(read_all(sent.value()));
  EXPECT_EQ(body.size(), big.size());
  EXPECT_TRUE(body == big);
  EXPECT_GT(pieces, 1);
}

// Answers the first request with a head that promises a gigabyte and then
// sends filler for as long as the peer takes it, counting what it sent.
class EndlessBodyServer {
 public:
  EndlessBodyServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      asio::error_code ec;
      asio::ip::tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      std::string head;
      char c = 0;
      while (head.find("\r\n\r\n") == std::string::npos && asio::read(socket, asio::buffer(&c, 1), ec) == 1) {
        head.push_back(c);
      }
      asio::write(socket,
                  asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                "Content-Length: 1073741824\r\n\r\n")),
                  ec);
      const std::string filler(64 * 1024, ' ');
      while (!ec && sent_ < (std::size_t{1} << 30)) sent_ += asio::write(socket, asio::buffer(filler), ec);
      stopped_.set_value();
    });
  }
  ~EndlessBodyServer() {
    if (!thread_.joinable()) return;
    asio::error_code ec;
    asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  // Whether the server stopped sending (the client went, or the gigabyte
  // went out) within `limit`; a transfer left open keeps it waiting.
  bool stopped_within(std::chrono::seconds limit) {
    return stopped_future_.wait_for(limit) == std::future_status::ready;
  }
  // Waits until the server has stopped sending (the client has gone) and
  // answers how much it sent.
  std::size_t sent() {
    thread_.join();
    return sent_;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::size_t sent_ = 0;
  std::promise<void> stopped_;
  std::future<void> stopped_future_ = stopped_.get_future();
};

// Dropping an answer unread ends its transfer at once: the server sees the
// connection go, having sent what the socket buffers and the client's
// held-back piece took, and the client keeps working. A transfer left open
// would hold back for a reader that never comes and keep the server waiting.
TEST(HttpClientTest, DroppingAnAnswerEndsItsTransfer) {
  EndlessBodyServer server;
  FakeTavikService service;
  Runtime runtime(2);
  auto drop_then_fetch = [](HttpClient client, std::string endless_url,
                            std::string models_url) -> asio::awaitable<std::uint16_t> {
    {
      HttpRequest request = get(std::move(endless_url));
      HttpSendResult sent = co_await client.send(std::move(request));
      if (!sent) co_return 0;
    }
    HttpRequest next_request = get(std::move(models_url));
    Outcome next = co_await fetch(client, std::move(next_request));
    co_return next.status;
  };
  EXPECT_EQ(runtime.block_on(drop_then_fetch(make_client(), server.url(), service.base_url() + "/models")), 200);
  ASSERT_TRUE(server.stopped_within(60s)) << "the dropped answer's transfer is still open";
  EXPECT_LT(server.sent(), std::size_t{64} << 20);
}

// An answer larger than the reader's limit fails as a body error as soon as
// the limit is passed, and its transfer ends there: the rest is neither
// received nor held.
TEST(HttpClientTest, ABodyBeyondTheLimitFailsAndEndsItsTransfer) {
  EXPECT_EQ(kMaxTextBodyBytes, std::size_t{256} << 20);
  EndlessBodyServer server;
  Runtime runtime(2);
  auto read_limited = [](HttpClient client, std::string url) -> asio::awaitable<Result<std::string, HttpFailure>> {
    HttpSendResult sent = co_await client.send(get(std::move(url)));
    if (!sent) co_return make_err(std::move(sent).error());
    HttpResponse response = std::move(sent).value();
    auto text = co_await response.text(std::size_t{1} << 20);
    co_return text;
  };
  auto result = runtime.block_on(read_limited(make_client(), server.url()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpFailureKind::Body);
  EXPECT_EQ(result.error().text, "request or response body error");
  EXPECT_EQ(result.error().causes, std::vector<std::string>{"response body is larger than the limit of 1048576 bytes"});
  // Socket buffers take a few MiB more; the gigabyte is never sent.
  EXPECT_LT(server.sent(), std::size_t{64} << 20);
}

asio::awaitable<std::pair<HttpBodyFileResult, std::uint16_t>> fetch_to_file(HttpClient client, std::string url,
                                                                            int fd) {
  HttpSendResult sent = co_await client.send(get(std::move(url)));
  if (!sent) co_return std::pair{HttpBodyFileResult(make_err(HttpBodyFileError{std::move(sent).error(), 0})), 0};
  HttpResponse response = std::move(sent).value();
  HttpBodyFileResult written = co_await response.write_body_to(fd);
  co_return std::pair{std::move(written), response.status()};
}

std::string file_text(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The body goes to the file whole and in order, the bytes that arrived
// before the file was handed over included.
TEST(HttpClientTest, WritesABodyToAFile) {
  FakeTavikService service;
  std::string big(5u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
  service.serve_file("/files/big.bin", big, "application/octet-stream");
  FakeResponse broken = answer(200, std::string(100000, 'x'), "image/png");
  broken.truncate_after = 5000;
  service.script("GET", "/files/broken.bin", broken);
  testing::TempDir temp;
  const std::string path = (temp.path() / "body").string();
  Runtime runtime(2);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto [written, status] = runtime.block_on(fetch_to_file(make_client(), service.url("/files/big.bin"), fd));
  ::close(fd);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(written.value(), big.size());
  EXPECT_TRUE(file_text(path) == big);

  fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  auto [cut, cut_status] = runtime.block_on(fetch_to_file(make_client(), service.url("/files/broken.bin"), fd));
  ::close(fd);
  ASSERT_FALSE(cut.ok());
  ASSERT_TRUE(cut.error().transfer);
  EXPECT_EQ(cut.error().transfer->kind, HttpFailureKind::Decode);
  EXPECT_EQ(cut.error().transfer->text, "error decoding response body");
  EXPECT_EQ(file_text(path), std::string(5000, 'x'));
}

// Keeps one connection: answers its first request with a body of `length`
// bytes whose last `tail` bytes wait until release(), then its second
// request with "{}". A client that opens another connection gets no answer.
class HeldTailServer {
 public:
  HeldTailServer(std::string body, std::size_t tail)
      : body_(std::move(body)),
        tail_(tail),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      asio::error_code ec;
      asio::ip::tcp::socket socket = acceptor_.accept(ec);
      if (ec) return;
      asio::streambuf requests;
      asio::read_until(socket, requests, "\r\n\r\n", ec);
      requests.consume(requests.size());
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\n\r\n";
      asio::write(socket, asio::buffer(head), ec);
      asio::write(socket, asio::buffer(body_.data(), body_.size() - tail_), ec);
      released_.get_future().wait();
      asio::write(socket, asio::buffer(body_.data() + body_.size() - tail_, tail_), ec);
      if (asio::read_until(socket, requests, "\r\n\r\n", ec) == 0) return;
      asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")), ec);
      // Until the client goes.
      char c = 0;
      asio::read(socket, asio::buffer(&c, 1), ec);
    });
  }
  ~HeldTailServer() {
    release();
    asio::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  void release() {
    std::call_once(released_once_, [this] { released_.set_value(); });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

 private:
  std::string body_;
  std::size_t tail_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::promise<void> released_;
  std::once_flag released_once_;
  std::thread thread_;
};

// A long body to a file makes the transfer thread wait for a good part of it
// at a time, but never for bytes that will not come: a tail that arrives
// after the rest has been read still ends the body, the connection kept for
// the next answer wakes for a short one, and a body cut short mid-way fails
// at once.
TEST(HttpClientTest, ALongBodyToAFileEndsAndLeavesItsConnectionReadyForAShortAnswer) {
  const std::string big = testing::fake_generated_bytes(0, 6u << 20);
  const std::size_t tail = 100u * 1024u;
  HeldTailServer server(big, tail);
  testing::TempDir temp;
  const std::string path = (temp.path() / "body").string();
  // Whatever waits for bytes that never come fails here instead of hanging.
  HttpClientOptions options;
  options.timeout = 10s;
  Runtime runtime(2);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto download = std::async(std::launch::async,
                             [&] { return runtime.block_on(fetch_to_file(make_client(options), server.url(), fd)); });
  // The tail goes out once all before it has reached the file.
  for (int i = 0; i < 10000 && std::filesystem::file_size(path) < big.size() - tail; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(std::filesystem::file_size(path), big.size() - tail);
  server.release();
  auto [written, status] = download.get();
  ::close(fd);
  ASSERT_TRUE(written.ok()) << (written.error().transfer ? written.error().transfer->text : "");
  EXPECT_EQ(written.value(), big.size());
  EXPECT_TRUE(file_text(path) == big);
  const Outcome short_answer = runtime.block_on(fetch(make_client(options), get(server.url())));
  EXPECT_FALSE(short_answer.send_failure);
  EXPECT_EQ(short_answer.body, "{}");

  FakeTavikService service;
  FakeResponse cut = answer(200, testing::fake_generated_bytes(0, 8u << 20), "application/octet-stream");
  cut.truncate_after = 3u << 20;
  service.script("GET", "/files/cut.bin", cut);
  fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  auto [broken, broken_status] =
      runtime.block_on(fetch_to_file(make_client(options), service.url("/files/cut.bin"), fd));
  ::close(fd);
  ASSERT_FALSE(broken.ok());
  ASSERT_TRUE(broken.error().transfer);
  EXPECT_FALSE(broken.error().transfer->is_timeout);
  EXPECT_EQ(broken.error().transfer->text, "error decoding response body");
  EXPECT_TRUE(file_text(path) == testing::fake_generated_bytes(0, 3u << 20));
}

// A write that fails ends the transfer at once with the system's error: the
// rest of the body is neither received nor written. The file takes a few MiB
// (more than the transfer holds before the file is handed over) and then
// refuses, so the failure comes from a write in curl's write callback.
TEST(HttpClientTest, AFailedFileWriteEndsTheTransfer) {
  EndlessBodyServer server;
  testing::TempDir temp;
  const std::string path = (temp.path() / "body").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4u << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Runtime runtime(2);
  auto [written, status] = runtime.block_on(fetch_to_file(make_client(), server.url(), fd));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ::close(fd);
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().transfer);
  EXPECT_EQ(written.error().write_error, EFBIG);
  EXPECT_LT(server.sent(), std::size_t{64} << 20);
}

// curl's write callback, where a body goes to its file, runs on the thread
// that waits for the sockets and hands their readiness to curl, the
// transfer thread of the sending loop, and on no worker of that loop: every
// time this transfer holds back for its slow reader, the write callback is
// seen there.
TEST(HttpClientTest, CurlsCallbacksRunOnTheTransferThreadAndNoWorkerOfTheSender) {
  FakeTavikService service;
  std::string big(5u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
  service.serve_file("/files/big.bin", big, "application/octet-stream");
  Runtime runtime(2);
  auto& sender_loop = static_cast<asio::io_context&>(asio::query(runtime.executor(), asio::execution::context));
  std::string failure;
  const std::shared_ptr<detail::CurlMultiDriver> driver = detail::CurlMultiDriver::of(runtime.executor(), failure);
  ASSERT_TRUE(driver) << failure;

  struct Hold {
    std::thread::id thread;
    bool on_transfer_thread;
    bool on_sender_loop;
  };
  std::mutex mutex;
  std::condition_variable held;
  std::vector<Hold> holds;
  HttpClientOptions options;
  options.on_body_held = [&] {
    const Hold hold{std::this_thread::get_id(), driver->running_in_this_thread(),
                    sender_loop.get_executor().running_in_this_thread()};
    std::lock_guard lock(mutex);
    holds.push_back(hold);
    held.notify_all();
  };

  auto send = [](HttpClient client, std::string url) -> asio::awaitable<HttpSendResult> {
    co_return co_await client.send(get(std::move(url)));
  };
  HttpSendResult sent = runtime.block_on(send(make_client(options), service.url("/files/big.bin")));
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  auto read_piece = [](HttpResponse& response) -> asio::awaitable<std::string> {
    HttpChunkResult piece = co_await response.chunk();
    co_return piece&& piece.value() ? *piece.value() : std::string();
  };
  auto read_rest = [](HttpResponse& response) -> asio::awaitable<std::string> {
    auto rest = co_await response.bytes();
    co_return rest ? rest.value() : std::string("read failed");
  };
  // Each piece is read only once the transfer has held back (again), so
  // that each hold is a separate entry of the write callback.
  std::string body;
  for (std::size_t count = 1; count <= 3; ++count) {
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(held.wait_for(lock, 60s, [&] { return holds.size() >= count; })) << "hold " << count << " never came";
    }
    body += runtime.block_on(read_piece(sent.value()));
  }
  body += runtime.block_on(read_rest(sent.value()));
  EXPECT_TRUE(body == big) << body.size();

  std::lock_guard lock(mutex);
  ASSERT_GE(holds.size(), 3u);
  for (const Hold& hold : holds) {
    EXPECT_EQ(hold.thread, holds.front().thread);
    EXPECT_TRUE(hold.on_transfer_thread);
    EXPECT_FALSE(hold.on_sender_loop);
  }
}

// Whether a thread of this process sits in write() on a descriptor of the
// file that `link` (a /proc/self/fd link target) names.
bool a_thread_writes_to(const std::filesystem::path& link) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", ec)) {
    // "<number> <first argument> ...", or "running" / "-1 ..." outside one.
    std::ifstream call(task.path() / "syscall");
    long number = -1;
    std::string first;
    if (!(call >> number >> first) || number != SYS_write) continue;
    const long fd = std::stol(first, nullptr, 16);
    if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) == link) return true;
  }
  return false;
}

// A file that takes no more bytes (a full pipe that nobody reads) stops the
// transfer thread inside its write, and nothing else: the sending loop's one
// worker still runs what is posted to it meanwhile.
TEST(HttpClientTest, AFileThatTakesNoMoreBytesHoldsNoWorkerOfTheSender) {
  FakeTavikService service;
  const std::string big(4u << 20, 'p');
  service.serve_file("/files/big.bin", big, "application/octet-stream");
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::filesystem::path pipe_link = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(ends[1]));
  // Declared before the runtime, which may still run the download's end.
  std::promise<HttpBodyFileResult> finished;
  auto ran = std::make_shared<std::promise<void>>();
  Runtime runtime(1);
  auto download = [](HttpClient client, std::string url, int fd,
                     std::promise<HttpBodyFileResult>& done) -> asio::awaitable<void> {
    auto [written, status] = co_await fetch_to_file(std::move(client), std::move(url), fd);
    done.set_value(std::move(written));
  };
  runtime.spawn(download(make_client(), service.url("/files/big.bin"), ends[1], finished));
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!a_thread_writes_to(pipe_link) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(a_thread_writes_to(pipe_link)) << "no write to the pipe blocked";

  asio::post(runtime.executor(), [ran] { ran->set_value(); });
  const bool worker_free = ran->get_future().wait_for(60s) == std::future_status::ready;

  std::string drained;
  char buffer[1 << 16];
  while (drained.size() < big.size()) {
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n <= 0) break;
    drained.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(worker_free);
  const HttpBodyFileResult written = finished.get_future().get();
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), big.size());
  EXPECT_TRUE(drained == big) << drained.size();
}

// A runtime destroyed while a body pours into its file: the transfer thread
// is in the middle of curl's work and the file's writes when the loop ends.
// The destruction waits for that thread before anything is taken apart, the
// connection is closed (the server stops sending long before its gigabyte)
// and the sanitizers see nothing touched after it was freed.
TEST(HttpClientTest, ARuntimeDestroyedWhileABodyPoursIntoItsFileEndsTheTransfer) {
  EndlessBodyServer server;
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t drained = 0;
  // Reads the pipe until the writer's side is gone, so that the transfer
  // thread never waits for the reader.
  std::thread reader([&] {
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      std::lock_guard lock(mutex);
      drained += static_cast<std::size_t>(n);
      arrived.notify_all();
    }
  });
  auto download = [](HttpClient client, std::string url, int fd) -> asio::awaitable<void> {
    auto ignored = co_await fetch_to_file(std::move(client), std::move(url), fd);
    (void)ignored;
  };
  bool poured = false;
  {
    Runtime runtime(2);
    runtime.spawn(download(make_client(), server.url(), ends[1]));
    std::unique_lock lock(mutex);
    // Well past what the transfer holds before the file is handed over.
    poured = arrived.wait_for(lock, 60s, [&] { return drained >= (std::size_t{8} << 20); });
  }
  // The transfer's own copy of the descriptor went with it: the reader sees
  // the end once this last one is closed.
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_TRUE(poured) << drained;
  EXPECT_LT(server.sent(), std::size_t{1} << 30);
}

// An answer kept past the runtime that sent it: dropping it asks for its
// transfer to end, and that request finds an ended loop, which takes nothing
// any more; the body that comes late finds nobody either.
TEST(HttpClientTest, AnAnswerKeptPastItsRuntimeIsDroppedWithoutIt) {
  FakeTavikService service;
  FakeResponse late_body = answer(200, "{}");
  late_body.body_gate = "late-body";
  service.script("GET", "/v1/late-body", late_body);
  auto send = [](HttpClient client, std::string url) -> asio::awaitable<HttpSendResult> {
    co_return co_await client.send(get(std::move(url)));
  };
  std::optional<HttpResponse> kept;
  {
    Runtime runtime(1);
    HttpSendResult sent = runtime.block_on(send(make_client(), service.base_url() + "/late-body"));
    ASSERT_TRUE(sent.ok()) << sent.error().text;
    kept.emplace(std::move(sent).value());
  }
  kept.reset();
  service.release_gate("late-body");
  Runtime runtime(1);
  EXPECT_EQ(runtime.block_on(fetch(make_client(), get(service.base_url() + "/models"))).status, 200);
}

// A runtime may go away while its tasks still wait for the network (detached
// requests at shutdown): one for its answer's head, one reading a body. Their
// transfers end with the runtime's event loop; the late answers find nothing
// freed, and nothing is left behind (the sanitizer's leak check sees a reader
// and the answer it holds).
TEST(HttpClientTest, ARuntimeDestroyedDuringARequestIsSafe) {
  FakeTavikService service;
  FakeResponse late = answer(200, "{}");
  late.gate = "late";
  service.script("GET", "/v1/late", late);
  FakeResponse late_body = answer(200, "{}");
  late_body.body_gate = "late-body";
  service.script("GET", "/v1/late-body", late_body);
  std::promise<void> head_arrived;
  auto read_late_body = [](HttpClient client, std::string url, std::promise<void>& head) -> asio::awaitable<void> {
    HttpSendResult sent = co_await client.send(get(std::move(url)));
    head.set_value();
    if (sent) (void)co_await sent.value().bytes();
  };
  {
    Runtime runtime(1);
    runtime.spawn(fetch_and_forget(make_client(), service.base_url() + "/late"));
    runtime.spawn(read_late_body(make_client(), service.base_url() + "/late-body", head_arrived));
    ASSERT_TRUE(service.wait_for_requests(2, 5s));
    ASSERT_EQ(head_arrived.get_future().wait_for(5s), std::future_status::ready);
    // The reader asks for the body before it first suspends, and the one
    // worker runs this request only then: once it is answered, the reader
    // surely waits for its body.
    EXPECT_EQ(runtime.block_on(fetch(make_client(), get(service.base_url() + "/models"))).status, 200);
  }
  service.release_gate("late");
  service.release_gate("late-body");
  Runtime runtime(1);
  EXPECT_EQ(runtime.block_on(fetch(make_client(), get(service.base_url() + "/models"))).status, 200);
}

}  // namespace
}  // namespace tavik::platform
