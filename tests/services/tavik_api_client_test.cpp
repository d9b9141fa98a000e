/*
 * Tests for the Tavik API client, run against a scripted fake service: how construction checks and
 * trims its address and key, how each error kind becomes an app error, what a request carries, how
 * each answer becomes a value or a status error, how byte bounds on answers hold, how failures are
 * classed by stage, that a key with control characters is never sent, and how outside text becomes
 * one path segment. The small coroutine helpers wrap each client call and are driven to the end
 * with Runtime::block_on. Each test scripts routes on the fake service first, then sends, then
 * checks results and the requests the service recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/url_path_segment.hpp"
#include "platform/json/json_record.hpp"
#include "services/tavik_api_client.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/json_test_helpers.hpp"

namespace tavik::services {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::ClosedPort;
using testing::FakeResponse;
using testing::FakeTavikService;
using testing::parse_json;

using ClientResult = Result<TavikApiClient, TavikClientError>;
using ValueResult = Result<json::Value, TavikClientError>;

// Zero as the create timeout asks for the default, which the construction test shows to be 600
// seconds. EXPECT_TRUE stands here because gtest's ASSERT macros work only in functions that
// return void.
TavikApiClient client_for(const std::string& base_url, std::string key = "test-key", TavikClientLimits limits = {}) {
  ClientResult client = TavikApiClient::create(base_url, key, 0, limits);
  EXPECT_TRUE(client.ok());
  return std::move(client).value();
}

// The client is taken by value, so the coroutine frame holds its own copy for as long as the
// request is awaited; limit is the POST's own time limit.
asio::awaitable<ValueResult> post(TavikApiClient client, std::string path, json::Value body,
                                  std::chrono::milliseconds limit) {
  co_return co_await client.post_json(std::move(path), std::move(body), limit);
}

// The fourth argument raises the byte bound for a successful answer only; as the test below shows,
// error statuses keep the bound of all answers.
asio::awaitable<ValueResult> post_bounded(TavikApiClient client, std::string path, std::size_t max_success_bytes) {
  co_return co_await client.post_json(std::move(path), json::Value::object(), 60s, max_success_bytes);
}

// A status read in two steps: get_response yields the raw HTTP answer, and a send failure is
// passed on unchanged. parse_api_response then turns the answer into a value or a status error,
// which the answer tests expect to match what post_json returns for the same answer.
asio::awaitable<ValueResult> get_and_parse(TavikApiClient client, std::string path) {
  auto sent = co_await client.get_response(std::move(path));
  if (!sent) co_return make_err(std::move(sent).error());
  platform::HttpResponse response = std::move(sent).value();
  co_return co_await parse_api_response(std::move(response));
}

// ---------------------------------------------------------------------------
// Construction

TEST(TavikApiClientTest, ConstructionChecksInOrder) {
  // An empty error means construction must succeed, and stored_base_url is what base_url() then
  // reports.
  struct Row {
    std::string base_url;
    std::string key;
    std::optional<TavikClientError> error;
    std::string stored_base_url;
  };
  using E = TavikClientError;
  const std::vector<Row> rows = {
      {"  https://api.example/v1/// \u3000", "k", std::nullopt, "https://api.example/v1"},
      {"http://127.0.0.1:9/v1", "k", std::nullopt, "http://127.0.0.1:9/v1"},
      {"https://api.example/v1/ /", "k", std::nullopt, "https://api.example/v1/ "},
      {"https://exa mple/v1", "k", std::nullopt, "https://exa mple/v1"},  // checked only when sending
      {"HTTPS://api.example/v1", "k", E{E::InvalidBaseUrl{"HTTPS://api.example/v1"}}, ""},
      {"ftp://api.example", "k", E{E::InvalidBaseUrl{"ftp://api.example"}}, ""},
      {" api.example/v1 ", "k", E{E::InvalidBaseUrl{" api.example/v1 "}}, ""},
      {"", "k", E{E::InvalidBaseUrl{""}}, ""},
      {"///", "k", E{E::InvalidBaseUrl{"///"}}, ""},
      {"https://", "k", E{E::InvalidBaseUrl{"https://"}}, ""},
      {"https://api.example", " \t\u3000", E{E::MissingApiKey{}}, ""},
      {"https://api.example", "", E{E::MissingApiKey{}}, ""},
      {"ftp://api.example", "", E{E::InvalidBaseUrl{"ftp://api.example"}}, ""},  // the address wins
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("[" + row.base_url + "] [" + row.key + "]");
    // Without a limits argument each row uses the default client limits.
    ClientResult client = TavikApiClient::create(row.base_url, row.key, 0);
    if (row.error) {
      ASSERT_FALSE(client.ok());
      EXPECT_EQ(client.error(), *row.error);
    } else {
      ASSERT_TRUE(client.ok()) << client.error().to_string();
      EXPECT_EQ(client->base_url(), row.stored_base_url);
    }
  }
  // Zero picks the 600-second default; any other value, even 1, is kept as given.
  EXPECT_EQ(TavikApiClient::create("https://a", "k", 0)->create_timeout_seconds(), 600u);
  EXPECT_EQ(TavikApiClient::create("https://a", "k", 1)->create_timeout_seconds(), 1u);
}

TEST(TavikApiClientTest, ConversionOfEachVariant) {
  using E = TavikClientError;
  // detail is the compact JSON text of the converted error's detail, status is present only for a
  // status error, and text is what to_string gives.
  struct Row {
    E error;
    std::string code;
    std::string message;
    std::string detail;
    std::optional<std::uint16_t> status;
    std::string text;
  };
  // to_string adds a category prefix to the transport, status and decode messages, while the
  // converted message keeps the bare text. A variant that carries no detail converts to a null
  // detail, and an invalid address carries its text under baseUrl.
  const std::vector<Row> rows = {
      {E{E::MissingApiKey{}}, "missing_api_key", "Tavik API Key 未配置", "null", std::nullopt, "Tavik API Key 未配置"},
      {E{E::InvalidBaseUrl{" x "}}, "invalid_base_url", "Tavik API Base URL 无效:  x ", R"({"baseUrl":" x "})",
       std::nullopt, "Tavik API Base URL 无效:  x "},
      {E{E::RequestFailed{"GET u 连接失败", parse_json(R"({"category":"connect_error"})")}}, "transport_error",
       "GET u 连接失败", R"({"category":"connect_error"})", std::nullopt, "Tavik API 请求失败: GET u 连接失败"},
      {E{E::ApiStatus{429, "slow down", parse_json(R"({"error":{"message":"slow down"}})")}}, "api_error", "slow down",
       R"({"error":{"message":"slow down"}})", 429, "Tavik API 返回非成功状态: 429 slow down"},
      {E{E::ApiStatus{500, "HTTP 500 Internal Server Error", json::Value()}}, "api_error",
       "HTTP 500 Internal Server Error", "null", 500, "Tavik API 返回非成功状态: 500 HTTP 500 Internal Server Error"},
      {E{E::Decode{"bad frames"}}, "decode_error", "bad frames", "null", std::nullopt,
       "Tavik API 响应解析失败: bad frames"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(row.error.to_string(), row.text);
    // The converted error pairs the app error with the HTTP status, which only the ApiStatus row
    // sets.
    const ClientAppError converted = tavik_client_error_to_app_error(row.error);
    EXPECT_EQ(converted.error.code, row.code);
    EXPECT_EQ(converted.error.message, row.message);
    EXPECT_EQ(json::to_compact_text(models::app_error_to_json_value(converted.error)["detail"]), row.detail);
    EXPECT_EQ(converted.status, row.status);
  }
}

// ---------------------------------------------------------------------------
// Requests and answers

TEST(TavikApiClientTest, PostSendsAuthenticatedCompactJsonToBaseUrlPlusPath) {
  FakeTavikService service;
  service.script("POST", "/v1/images/generations", answer(200, R"({"data":[{"url":"https://cdn/a.png"}]})"));
  platform::Runtime runtime(2);
  json::Value body = parse_json(R"({"prompt":"猫","model":"m","n":1})");
  // The trailing "//" on the base and the padded key test trimming at send time: the target gets a
  // single slash and the header reads "Bearer key-1".
  const ValueResult result =
      runtime.block_on(post(client_for(service.base_url() + "//", " \u3000key-1 "), "/images/generations", body, 60s));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result.value(), parse_json(R"({"data":[{"url":"https://cdn/a.png"}]})"));

  const auto recorded = service.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/v1/images/generations");
  EXPECT_EQ(recorded[0].headers.at("authorization"), "Bearer key-1");
  EXPECT_EQ(recorded[0].headers.at("content-type"), "application/json");
  // The body is sent compact, with its keys in sorted order rather than the order parsed: prompt,
  // model, n becomes model, n, prompt.
  EXPECT_EQ(recorded[0].body, R"({"model":"m","n":1,"prompt":"猫"})");
}

// What the caller gets for each kind of answer: success values, and for a
// non-success status the message found in the body or the status line.
TEST(TavikApiClientTest, AnswersBecomeValuesOrStatusErrors) {
  // With value set, the row expects success with that compact text; otherwise it expects ApiStatus
  // with status, message and detail.
  struct Row {
    std::string label;
    FakeResponse response;
    std::optional<std::string> value;  // success
    std::uint16_t status = 0;          // ApiStatus otherwise
    std::string message;
    std::string detail;
  };
  // Two hundred nested arrays go beyond the reader's depth limit, so this body is not parsed as
  // JSON and is kept as text.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Success bodies: empty or blank gives null, text that is not JSON gives {"text": ...}, and
  // invalid UTF-8 becomes U+FFFD (EF BF BD) before parsing. For other statuses the message comes
  // from error.message, then from detail when message is blank, and otherwise from the status
  // line, as in "HTTP 599 <unknown status code>". A 302 counts as a non-success answer.
  const std::vector<Row> rows = {
      {"empty 204", answer(204, "", ""), "null"},
      {"plain text", answer(200, "all good", "text/plain"), R"({"text":"all good"})"},
      {"JSON with white space around", answer(200, " \r\n[1,2]\n "), "[1,2]"},
      {"a bare string", answer(200, R"("done")"), R"("done")"},
      {"blank body", answer(200, " \n\t "), "null"},
      {"invalid UTF-8 replaced, then parsed", answer(200, "{\"a\":\"x\xff\"}"), "{\"a\":\"x\xEF\xBF\xBD\"}"},
      {"invalid UTF-8 outside JSON", answer(200, "\xc3(", "text/plain"), "{\"text\":\"\xEF\xBF\xBD(\"}"},
      {"nesting beyond the reader's limit is text", answer(200, deep), R"({"text":")" + deep + R"("})"},
      {"nested error message", answer(429, R"({"error":{"message":"slow down","code":"rate"}})"), std::nullopt, 429,
       "slow down", R"({"error":{"code":"rate","message":"slow down"}})"},
      {"blank message, detail text", answer(401, R"({"message":"  ","detail":"bad key"})"), std::nullopt, 401,
       "bad key", R"({"detail":"bad key","message":"  "})"},
      {"non-JSON body", answer(502, "<html>bad gateway</html>", "text/html"), std::nullopt, 502, "HTTP 502 Bad Gateway",
       R"({"text":"<html>bad gateway</html>"})"},
      {"empty body", answer(500, "", ""), std::nullopt, 500, "HTTP 500 Internal Server Error", "null"},
      {"unknown status", answer(599, "", ""), std::nullopt, 599, "HTTP 599 <unknown status code>", "null"},
      {"reworded phrase", answer(418, "{}"), std::nullopt, 418, "HTTP 418 I'm a teapot", "{}"},
      {"redirects are answers too", answer(302, ""), std::nullopt, 302, "HTTP 302 Found", "null"},
  };
  FakeTavikService service;
  platform::Runtime runtime(2);
  // Both routes are scripted again for each row, so the POST and the GET see the same answer.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    service.script("POST", "/v1/videos", row.response);
    service.script("GET", "/v1/videos/t1", row.response);
    const ValueResult posted =
        runtime.block_on(post(client_for(service.base_url()), "/videos", json::Value::object(), 60s));
    const ValueResult got = runtime.block_on(get_and_parse(client_for(service.base_url()), "/videos/t1"));
    // The POST and the status read must give the same outcome for the same answer.
    for (const ValueResult* result : {&posted, &got}) {
      if (row.value) {
        ASSERT_TRUE(result->ok()) << result->error().to_string();
        EXPECT_EQ(json::to_compact_text(result->value()), *row.value);
      } else {
        ASSERT_FALSE(result->ok());
        const auto* status = result->error().get_if<TavikClientError::ApiStatus>();
        ASSERT_NE(status, nullptr) << result->error().to_string();
        EXPECT_EQ(status->status, row.status);
        EXPECT_EQ(status->message, row.message);
        EXPECT_EQ(json::to_compact_text(status->detail), row.detail);
      }
    }
  }
}

// An answer beyond the bound, or one whose value would be written longer
// than the bound, is refused with the HTTP client's own too-large failure
// at the READ stage, whatever its status, and the message says that the
// answer was too large, not that the request failed to go out; nothing of it
// becomes a value. An answer of exactly the bound is read.
TEST(TavikApiClientTest, AnswersBeyondTheBoundFailWithTheTooLargeFailure) {
  // The failure text below names 16 MiB and 16777216 bytes, so that is this bound.
  constexpr std::size_t kBound = kMaxApiAnswerBytes;
  struct Row {
    std::string label;
    FakeResponse response;
    bool read;
  };
  // generated_body_bytes has the fake service send a body of that length, so the test never builds
  // the large string itself.
  FakeResponse over = answer(200, "");
  over.generated_body_bytes = kBound + 1;
  FakeResponse far_over = answer(200, "");
  // One GiB is announced; the refusal has to come without the whole body being read.
  far_over.generated_body_bytes = std::uint64_t{1} << 30;
  FakeResponse over_with_error_status = over;
  over_with_error_status.status = 500;
  // "Exactly the bound" is kBound - 2 letters plus two quotes, kBound bytes in all. The
  // control-character row grows sixfold when written, so kBound / 5 bytes give about 1.2 times the
  // bound; the invalid-UTF-8 row grows threefold, so kBound / 2 bytes give 1.5 times the bound.
  const std::vector<Row> rows = {
      {"exactly the bound", answer(200, "\"" + std::string(kBound - 2, 'a') + "\""), true},
      {"one byte over", over, false},
      {"a gigabyte announced", far_over, false},
      {"over with an error status", over_with_error_status, false},
      // Written as {"text":"\u0001..."}: six bytes for each one read.
      {"control characters of a text answer", answer(200, std::string(kBound / 5, '\x01'), "text/plain"), false},
      // Each byte becomes U+FFFD, three bytes, before the value is parsed.
      {"invalid UTF-8 in a string", answer(200, "\"" + std::string(kBound / 2, '\xff') + "\""), false},
  };
  FakeTavikService service;
  platform::Runtime runtime(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    service.script("POST", "/v1/videos", row.response);
    service.script("GET", "/v1/videos/t1", row.response);
    const ValueResult posted =
        runtime.block_on(post(client_for(service.base_url()), "/videos", json::Value::object(), 60s));
    const ValueResult got = runtime.block_on(get_and_parse(client_for(service.base_url()), "/videos/t1"));
    // The URL in the failure message is the base address joined with the request's path.
    for (const auto& [result, url] :
         {std::pair{&posted, service.base_url() + "/videos"}, std::pair{&got, service.base_url() + "/videos/t1"}}) {
      if (row.read) {
        ASSERT_TRUE(result->ok()) << result->error().to_string();
        // The answer was a JSON string, so the value holds the kBound - 2 letters without their
        // quotes.
        EXPECT_EQ(result->value().get_ref<const std::string&>().size(), kBound - 2);
        continue;
      }
      ASSERT_FALSE(result->ok());
      const auto* failed = result->error().get_if<TavikClientError::RequestFailed>();
      ASSERT_NE(failed, nullptr) << result->error().to_string().substr(0, 200);
      // The stage is READ for both methods, since the head arrived and the body was what broke the
      // bound.
      EXPECT_EQ(failed->message, "READ " + url + " 服务响应过大（超过 16 MiB）");
      EXPECT_EQ(failed->detail["category"], "network_error");
      EXPECT_EQ(json::to_compact_text(failed->detail["chain"]),
                R"(["request or response body error","response body is larger than the limit of 16777216 bytes"])");
    }
  }
}

// A POST given a larger bound reads a successful answer up to that bound,
// and no further; an answer of another status, and every answer read
// without one (a status read), keep the bound of all answers, each failure
// naming the bound it met.
TEST(TavikApiClientTest, AGivenBoundHoldsForSuccessfulAnswersOnly) {
  constexpr std::size_t kMiB = 1024u * 1024u;
  // Twenty MiB is above the 16 MiB bound of all answers, so a raised bound can be told apart from
  // the default one.
  constexpr std::size_t kGiven = 20 * kMiB;
  // Quotes included, this answer is exactly kGiven bytes.
  const std::string within = "\"" + std::string(kGiven - 2, 'a') + "\"";
  FakeResponse over = answer(200, "");
  over.generated_body_bytes = kGiven + 1;
  struct Row {
    std::string label;
    FakeResponse response;
    bool post_given_bound;           // else a status read (GET)
    std::optional<std::size_t> met;  // the bound named by the failure; none: read
  };
  // A 20 MiB success under the given bound is read, and one byte more fails naming 20 MiB. The
  // same 20 MiB with status 500, or fetched by a status read, fails naming 16 MiB, because the
  // raised bound applies only to a successful POST.
  const std::vector<Row> rows = {
      {"a success of exactly the given bound", answer(200, within), true, std::nullopt},
      {"a success one byte over the given bound", over, true, kGiven},
      {"the same answer with an error status", answer(500, within), true, kMaxApiAnswerBytes},
      {"the same answer read by status", answer(200, within), false, kMaxApiAnswerBytes},
  };
  FakeTavikService service;
  platform::Runtime runtime(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    service.script("POST", "/v1/images/generations", row.response);
    service.script("GET", "/v1/videos/t1", row.response);
    const ValueResult result =
        row.post_given_bound
            ? runtime.block_on(post_bounded(client_for(service.base_url()), "/images/generations", kGiven))
            : runtime.block_on(get_and_parse(client_for(service.base_url()), "/videos/t1"));
    if (!row.met) {
      ASSERT_TRUE(result.ok()) << result.error().to_string().substr(0, 200);
      EXPECT_EQ(result.value().get_ref<const std::string&>().size(), kGiven - 2);
      continue;
    }
    ASSERT_FALSE(result.ok());
    const auto* failed = result.error().get_if<TavikClientError::RequestFailed>();
    ASSERT_NE(failed, nullptr) << result.error().to_string().substr(0, 200);
    const std::string url = service.base_url() + (row.post_given_bound ? "/images/generations" : "/videos/t1");
    // The message states the bound in MiB: 20971520 / 1048576 gives 20 and 16777216 / 1048576
    // gives 16.
    EXPECT_EQ(failed->message, "READ " + url + " 服务响应过大（超过 " + std::to_string(*row.met / kMiB) + " MiB）");
    EXPECT_EQ(failed->detail["chain"][1],
              "response body is larger than the limit of " + std::to_string(*row.met) + " bytes");
  }
}

// Whether a request ended on its time limit before the head came in.
bool timed_out_before_head(const ValueResult& result, const std::string& method) {
  // A failure whose stage names the request's own method rather than READ means that no head
  // arrived in time.
  if (result.ok()) return false;
  const auto* failed = result.error().get_if<TavikClientError::RequestFailed>();
  return failed != nullptr && failed->detail["category"] == "timeout" && failed->detail["method"] == method;
}

// The stage, address and time limit of a failure, through the real client.
// The GET and READ limits come from the shortened client-wide limit of the
// seam; the reports still name 60 seconds. A head that must not come hangs,
// and a body that must not come waits behind a gate that never opens, so no
// row depends on which of two clocks runs out first.
TEST(TavikApiClientTest, RequestFailuresAreClassifiedByStage) {
  FakeTavikService service;
  // hang keeps the head from ever coming; a body_gate of "never" sends the head and holds back the
  // body; truncate_after breaks off the 500-byte body after 10 bytes.
  FakeResponse no_head = answer(200, "{}");
  no_head.hang = true;
  FakeResponse no_body = answer(200, R"({"late":1})");
  no_body.body_gate = "never";
  FakeResponse truncated = answer(200, std::string(500, ' '));
  truncated.truncate_after = 10;
  service.script("GET", "/v1/slow-head", no_head);
  service.script("POST", "/v1/slow-head", no_head);
  service.script("GET", "/v1/slow-body", no_body);
  service.script("POST", "/v1/slow-body", no_body);
  service.script("GET", "/v1/truncated", truncated);
  // ClosedPort supplies an origin on which nothing listens, so connecting there is refused.
  const ClosedPort closed_port;
  const std::string refused = closed_port.origin();

  // post_limit matters only for POST rows, so GET rows give 0ms; timeout_seconds is the limit the
  // report must name.
  struct Row {
    std::string label;
    std::string base_url;
    std::string method;
    std::string path;
    std::chrono::milliseconds post_limit;
    std::string stage;
    std::string category;
    std::string category_text;
    std::uint64_t timeout_seconds;
  };
  const std::string base = service.base_url();
  // A 1500ms POST limit is reported as 1 second, so the report gives whole seconds rounded down. A
  // refused connection whose address contains "ssl" is classed tls_error. An address with a valid
  // prefix that still cannot be parsed fails only at send time, at the GET stage.
  const std::vector<Row> rows = {
      {"GET without a head in time", base, "GET", "/slow-head", 0ms, "GET", "timeout", "请求超时", 60},
      {"POST without a head in time", base, "POST", "/slow-head", 1500ms, "POST", "timeout", "请求超时", 1},
      {"GET body too slow", base, "GET", "/slow-body", 0ms, "READ", "timeout", "请求超时", 60},
      {"POST body too slow: READ names 60 whatever the POST's limit", base, "POST", "/slow-body", 1500ms, "READ",
       "timeout", "请求超时", 60},
      {"body broken off", base, "GET", "/truncated", 0ms, "READ", "network_error", "请求发送失败", 60},
      {"refused connection", refused + "/v1", "GET", "/models", 0ms, "GET", "connect_error", "连接失败", 60},
      {"refused connection to an address with ssl in it", refused + "/ssl/v1", "POST", "/videos", 60000ms, "POST",
       "tls_error", "TLS/证书握手失败", 60},
      {"address with the right prefix that does not parse", "http://exa mple/v1", "GET", "/models", 0ms, "GET",
       "network_error", "请求发送失败", 60},
  };
  platform::Runtime runtime(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Every row but the two about a missing head reaches the service's head
    // at once; a timeout before it only says that a loaded machine took
    // longer than the shortened limit, so the row runs again with twice the
    // limit until the stage it is about is reached.
    const bool head_comes = row.stage == "READ" || row.category != "timeout";
    // emplace replaces the previous attempt's result, so only the last attempt is checked.
    std::optional<ValueResult> outcome;
    TavikClientLimits limits;
    // The shortened limit starts at 300ms and doubles on each retry, reaching 300ms × 2^7 = 38.4s
    // on the eighth and last attempt.
    limits.request_timeout = 300ms;
    std::chrono::milliseconds post_limit = row.post_limit;
    for (int attempt = 0; attempt < 8; ++attempt) {
      TavikApiClient client = client_for(row.base_url, "test-key", limits);
      outcome.emplace(row.method == "GET"
                          ? runtime.block_on(get_and_parse(client, row.path))
                          : runtime.block_on(post(client, row.path, json::Value::object(), post_limit)));
      // Retrying stops at once for the rows that expect no head, and for other rows once the
      // attempt has got past the head.
      if (!head_comes || !timed_out_before_head(*outcome, row.method)) break;
      limits.request_timeout *= 2;
      post_limit *= 2;
    }
    const ValueResult& result = *outcome;
    ASSERT_FALSE(result.ok());
    const auto* failed = result.error().get_if<TavikClientError::RequestFailed>();
    ASSERT_NE(failed, nullptr) << result.error().to_string();
    const std::string url = row.base_url + row.path;
    EXPECT_EQ(failed->message, row.stage + " " + url + " " + row.category_text);
    EXPECT_EQ(failed->detail["category"], row.category);
    EXPECT_EQ(failed->detail["method"], row.stage);
    EXPECT_EQ(failed->detail["url"], url);
    EXPECT_EQ(failed->detail["timeoutSeconds"], row.timeout_seconds);
    ASSERT_TRUE(failed->detail["chain"].is_array());
    // The first entry of the error chain is the source error itself.
    EXPECT_EQ(failed->detail["chain"][0], failed->detail["source"]);
    if (row.category == "connect_error") {
      // A refused connection carries at least one cause beneath its source.
      EXPECT_GT(failed->detail["chain"].size(), 1u);
    }
  }
}

// A key that still holds a control character after trimming must never
// become a header: every request fails before anything is sent, and the key
// appears nowhere in the error.
TEST(TavikApiClientTest, AKeyWithControlCharactersIsNeverSent) {
  FakeTavikService service;
  platform::Runtime runtime(2);
  // The keys hold CR LF, a lone LF, a NUL (the explicit length of 11 keeps it and the tail), 0x01
  // and DEL (0x7f).
  const std::vector<std::string> keys = {"s3cr3t\r\nX-Injected: 1", "s3cr3t\nHost: evil.example",
                                         std::string("s3cr3t\0tail", 11), "s3cr3t\x01", "s3cr3t\x7f"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(json::to_compact_text(json::Value(key)));
    // The padding is trimmed first, and construction still succeeds; the refusal comes only when a
    // request is sent.
    ClientResult built = TavikApiClient::create(service.base_url(), "  " + key + "  ", 0);
    ASSERT_TRUE(built.ok());
    const ValueResult posted = runtime.block_on(post(built.value(), "/videos", json::Value::object(), 60s));
    const ValueResult got = runtime.block_on(get_and_parse(built.value(), "/models"));
    for (const auto& [result, stage, path] :
         {std::tuple{&posted, "POST", "/videos"}, std::tuple{&got, "GET", "/models"}}) {
      ASSERT_FALSE(result->ok());
      const auto* failed = result->error().get_if<TavikClientError::RequestFailed>();
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->message, std::string(stage) + " " + service.base_url() + path + " 请求发送失败");
      EXPECT_EQ(failed->detail["category"], "network_error");
      // Neither the text nor the detail may hold any part of the key, checked through its s3cr3t
      // prefix.
      const std::string everything = result->error().to_string() + json::to_compact_text(failed->detail);
      EXPECT_EQ(everything.find("s3cr3t"), std::string::npos) << everything;
    }
  }
  // The fake service recorded nothing, so no request with a bad key reached it.
  EXPECT_TRUE(service.requests().empty());
}

// ---------------------------------------------------------------------------
// Path segments from outside text

TEST(TavikApiClientTest, ATaskIdStaysOneEncodedPathSegment) {
  struct Row {
    std::string id;
    std::string encoded;
  };
  // Unreserved characters stay as they are, while "." and ".." are fully encoded so they cannot
  // act as dot segments; dots inside other text stay. Slash, ?, #, =, % and white space are
  // percent-encoded, UTF-8 bytes become upper-case hex, and an empty id stays empty.
  const std::vector<Row> rows = {
      {"task_01-a.b~c", "task_01-a.b~c"},
      {"../models", "..%2Fmodels"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a?b=c#d", "a%3Fb%3Dc%23d"},
      {"a/b", "a%2Fb"},
      {"50%", "50%25"},
      {"x y\r\n", "x%20y%0D%0A"},
      {"任务", "%E4%BB%BB%E5%8A%A1"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(platform::encode_path_segment(row.id), row.encoded);
  }

  // Through the client: the request stays on the task route with the key.
  FakeTavikService service;
  platform::Runtime runtime(2);
  // The result is ignored on purpose; only the target the service saw is checked.
  for (const std::string id : {"../models", "..", "x?y#z", "a/../../b"}) {
    SCOPED_TRACE(id);
    service.clear_requests();
    const ValueResult result =
        runtime.block_on(get_and_parse(client_for(service.base_url()), "/videos/" + platform::encode_path_segment(id)));
    (void)result;
    const auto recorded = service.requests();
    ASSERT_EQ(recorded.size(), 1u);
    // The target is the route plus the encoded id, unchanged, so no dot segment was resolved and
    // no query or fragment was split off along the way.
    EXPECT_EQ(recorded[0].target, "/v1/videos/" + platform::encode_path_segment(id));
  }
}

}  // namespace
}  // namespace tavik::services
