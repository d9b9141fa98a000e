/*
 * Tests the probe and the monitor loop against a fake HTTP service running on a two-thread
 * runtime. A probe sends a GET to the models path with a Bearer key. Only when that succeeds does
 * it send a POST with an empty JSON object to the videos path; otherwise it classifies the failure
 * into a category and message. The loop tests drive NetworkMonitorService through start_monitor,
 * stop_monitor and network_health_snapshot, and use live_loops to check that stops and restarts
 * end old loops and that concurrent starts leave exactly one. Because service_ is shared within a
 * test, cases use distinct path prefixes so request counts stay separate.
 */
#include "services/network_monitor_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/polling.hpp"

namespace tavik::services {
namespace {

using namespace std::chrono_literals;
namespace support = tavik::testing;
using models::NetworkStatus;

constexpr const char* kKey = "sk-monitor-test";

class NetworkMonitorServiceTest : public ::testing::Test {
 protected:
  // Runs one probe to completion on the runtime. It returns nullopt when no probe is made, as with
  // an empty key.
  std::optional<models::ProbeResult> probe(std::string base_url, std::string key = kKey,
                                           std::chrono::milliseconds timeout = 6000ms) {
    return runtime_.block_on(run_network_probe(ProbeTarget{std::move(base_url), std::move(key), 0}, timeout));
  }

  // Counts the requests the fake service has received for a method and path, across the whole
  // test.
  std::size_t count(std::string_view method, std::string_view path) const {
    return service_.requests_to(method, path).size();
  }

  // Declared before the runtime, so the service outlives nothing that uses it
  // and the runtime's loops end first.
  support::FakeTavikService service_;
  platform::Runtime runtime_{2};
};

// Rows are listed in the order they take precedence. The timeout flag wins first, then the connect
// flag, and only then the text. The text is matched without regard to case, and an address inside
// it counts just like the error words. Anything unmatched becomes network_error with the text
// appended to the message.
TEST(ClassifyProbeError, RowsInTheirOrder) {
  struct Case {
    bool timeout;
    bool connect;
    std::string text;
    std::string category;
    std::string message;
  };
  const std::string refused = "连接被拒绝，请检查 API 地址是否正确";
  const Case cases[] = {
      {true, true, "error sending request for url (http://dns.example/v1/models)", "timeout",
       "连接超时，服务器未在 6 秒内响应"},
      // A connect failure wins over the words, also over those of a name
      // lookup: a failed lookup is a connect failure.
      {false, true, "error sending request for url (http://nonexistent.invalid/v1/models)", "connection_refused",
       refused},
      {false, true, "error sending request for url (https://ssl.example/v1/models)", "connection_refused", refused},
      {false, false, "error sending request for url (http://DNS-box/v1/models)", "dns_error",
       "DNS 解析失败，无法找到服务器地址"},
      {false, false, "failed to resolve something", "dns_error", "DNS 解析失败，无法找到服务器地址"},
      {false, false, "Name Not known", "dns_error", "DNS 解析失败，无法找到服务器地址"},
      // Only because the address holds the word.
      {false, false, "error sending request for url (https://ssl-gateway.example/v1/models)", "tls_error",
       "TLS 握手失败，可能存在中间人或证书问题"},
      {false, false, "bad Certificate", "tls_error", "TLS 握手失败，可能存在中间人或证书问题"},
      {false, false, "TLS alert", "tls_error", "TLS 握手失败，可能存在中间人或证书问题"},
      {false, false, "Error Sending Request for url (http://h/v1/models)", "network_error",
       "网络请求异常: Error Sending Request for url (http://h/v1/models)"},
  };
  for (const Case& c : cases) {
    // The failure is built with a detail that mentions resolving a host, then its text is
    // replaced. The last row still gives network_error, which shows that only the text field and
    // the two flags are read.
    platform::HttpFailure failure =
        platform::HttpFailure::make(platform::HttpFailureKind::Request, std::nullopt, {"Could not resolve host: dns"});
    failure.text = c.text;
    failure.is_timeout = c.timeout;
    failure.is_connect = c.connect;
    const ProbeErrorClass got = classify_probe_error(failure);
    EXPECT_EQ(got.category, c.category) << c.text;
    EXPECT_EQ(got.message, c.message) << c.text;
  }
  EXPECT_EQ(http_error_category(), "http_error");
}

TEST_F(NetworkMonitorServiceTest, AHealthyServiceAnswersBothChecksWithTheKey) {
  // Trailing slashes on the base URL are dropped before "/models" and "/videos" are appended.
  auto result = probe(service_.base_url() + "///");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->checked_url, service_.base_url() + "/models");
  EXPECT_TRUE(result->models_reachable);
  EXPECT_EQ(result->status_code, 200);
  EXPECT_GE(result->latency_ms, 0);
  EXPECT_EQ(result->error_category, std::nullopt);
  ASSERT_TRUE(result->video_endpoint);
  const models::EndpointCheck& check = *result->video_endpoint;
  EXPECT_EQ(check.name, "video_task_creation");
  EXPECT_EQ(check.method, "POST");
  EXPECT_EQ(check.url, service_.base_url() + "/videos");
  EXPECT_TRUE(check.success);
  EXPECT_EQ(check.statusCode, 200);
  EXPECT_TRUE(check.latencyMs);

  // Each check must carry the key, and the POST must send a JSON content type with the body "{}".
  const auto get = service_.requests_to("GET", "/v1/models");
  const auto post = service_.requests_to("POST", "/v1/videos");
  ASSERT_EQ(get.size(), 1u);
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(get[0].headers.at("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(post[0].headers.at("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(post[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(post[0].body, "{}");
}

// A non-2xx answer to the model query ends the probe: no video check is made and no POST is sent.
// 401 and 403 become auth_failed with a latency of -1. Other codes become http_error and keep the
// measured latency.
TEST_F(NetworkMonitorServiceTest, ModelQueryAnswersThatEndTheProbe) {
  struct Case {
    int status;
    std::string category;
    std::string message;
    bool negative_one;
  };
  const Case cases[] = {
      {404, "http_error", "服务器返回 404", false},
      {500, "http_error", "服务器返回 500", false},
      {401, "auth_failed", "API Key 未通过认证", true},
      {403, "auth_failed", "API Key 未通过认证", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A separate prefix for each status keeps the POST counts of one case from mixing with
    // another's, since the service lives for the whole loop.
    const std::string prefix = "/s" + std::to_string(c.status) + "/v1";
    service_.script("GET", prefix + "/models", support::answer(c.status, R"({"error":{"message":"no"}})"));
    auto result = probe(service_.origin() + prefix);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->models_reachable);
    EXPECT_EQ(result->status_code, c.status);
    EXPECT_EQ(result->error_category, c.category);
    EXPECT_EQ(result->error_message, c.message);
    if (c.negative_one) {
      EXPECT_EQ(result->latency_ms, -1);
    } else {
      EXPECT_GE(result->latency_ms, 0);
    }
    EXPECT_EQ(result->video_endpoint, std::nullopt);
    EXPECT_EQ(count("POST", prefix + "/videos"), 0u);
  }
}

// The video check counts 201, 400 and 422 as success; 401 and 403 become auth_failed, while 500
// and 302 become http_error with the code in the message. In every case the probe itself stays
// without an error, since the model query succeeded.
TEST_F(NetworkMonitorServiceTest, VideoCheckAnswers) {
  struct Case {
    int status;
    bool success;
    std::optional<std::string> category;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {201, true, std::nullopt, std::nullopt},
      {400, true, std::nullopt, std::nullopt},
      {422, true, std::nullopt, std::nullopt},
      {401, false, "auth_failed", "视频创建端点认证失败"},
      {403, false, "auth_failed", "视频创建端点认证失败"},
      {500, false, "http_error", "视频创建端点返回 500"},
      {302, false, "http_error", "视频创建端点返回 302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string prefix = "/v" + std::to_string(c.status) + "/v1";
    service_.script("GET", prefix + "/models", support::answer(200, R"({"data":[]})"));
    service_.script("POST", prefix + "/videos", support::answer(c.status, R"({"error":{"message":"bad"}})"));
    auto result = probe(service_.origin() + prefix);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->models_reachable);
    EXPECT_EQ(result->error_category, std::nullopt);
    ASSERT_TRUE(result->video_endpoint);
    EXPECT_EQ(result->video_endpoint->success, c.success);
    EXPECT_EQ(result->video_endpoint->statusCode, c.status);
    EXPECT_EQ(result->video_endpoint->errorCategory, c.category);
    EXPECT_EQ(result->video_endpoint->errorMessage, c.message);
  }
}

// Both answers send their head at once and their body after 9 s. A probe that finishes well within
// 6 s shows that neither check waits for the body.
TEST_F(NetworkMonitorServiceTest, OnlyTheHeadIsAwaited) {
  // The body would take longer than the program's 6-second limit.
  support::FakeResponse slow_body = support::answer(200, R"({"data":[]})");
  slow_body.body_delay = 9s;
  service_.script("GET", "/v1/models", slow_body);
  service_.script("POST", "/v1/videos", slow_body);
  const auto started = std::chrono::steady_clock::now();
  auto result = probe(service_.base_url());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->models_reachable);
  ASSERT_TRUE(result->video_endpoint);
  EXPECT_TRUE(result->video_endpoint->success);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

// With a 300 ms limit the model query times out. The latency is stored negated, at least 250 ms,
// and the message keeps its fixed wording whatever limit was given.
TEST_F(NetworkMonitorServiceTest, RequestsWithoutAnAnswer) {
  support::FakeResponse hang;
  hang.hang = true;
  service_.script("GET", "/hang/v1/models", hang);
  auto timed_out = probe(service_.origin() + "/hang/v1", kKey, 300ms);
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->error_category, "timeout");
  EXPECT_EQ(timed_out->error_message, "连接超时，服务器未在 6 秒内响应");
  EXPECT_EQ(timed_out->status_code, std::nullopt);
  EXPECT_LE(timed_out->latency_ms, -250);
  EXPECT_EQ(timed_out->video_endpoint, std::nullopt);

  // Here the model query is answered but the POST hangs, so the probe stays reachable while its
  // video check times out with no latency or status.
  service_.script("GET", "/vhang/v1/models", support::answer(200, "{}"));
  service_.script("POST", "/vhang/v1/videos", hang);
  auto video_timed_out = probe(service_.origin() + "/vhang/v1", kKey, 300ms);
  ASSERT_TRUE(video_timed_out && video_timed_out->video_endpoint);
  EXPECT_TRUE(video_timed_out->models_reachable);
  EXPECT_FALSE(video_timed_out->video_endpoint->success);
  EXPECT_EQ(video_timed_out->video_endpoint->latencyMs, std::nullopt);
  EXPECT_EQ(video_timed_out->video_endpoint->statusCode, std::nullopt);
  EXPECT_EQ(video_timed_out->video_endpoint->errorCategory, "timeout");

  // Connecting to a closed port fails at once and is classified as connection_refused.
  const support::ClosedPort closed;
  auto refused = probe(closed.origin() + "/v1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error_category, "connection_refused");
  EXPECT_EQ(refused->error_message, "连接被拒绝，请检查 API 地址是否正确");
  EXPECT_LE(refused->latency_ms, -1);
  EXPECT_EQ(refused->video_endpoint, std::nullopt);

  // A reserved name that never resolves: a failed lookup counts as a
  // connection that could not be established.
  auto unresolved = probe("http://tavik-monitor-test.invalid/v1", kKey, 5000ms);
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(unresolved->error_category, "connection_refused");
}

// Here no request may reach the service. An empty key produces no probe at all. A key holding CR
// LF fails while the request is being built; its message starts with the builder error and never
// echoes the key. A file URL fails as network_error.
TEST_F(NetworkMonitorServiceTest, UnusableKeysAndAddressesAreNeverSent) {
  EXPECT_EQ(probe(service_.base_url(), ""), std::nullopt);

  const std::string key = "sk-secret\r\nX-Injected: 1";
  auto result = probe(service_.base_url(), key);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error_category, "network_error");
  ASSERT_TRUE(result->error_message);
  EXPECT_EQ(result->error_message->rfind("网络请求异常: builder error", 0), 0u) << *result->error_message;
  EXPECT_EQ(result->error_message->find("sk-secret"), std::string::npos);

  auto bad_scheme = probe("file:///etc");
  ASSERT_TRUE(bad_scheme);
  EXPECT_EQ(bad_scheme->error_category, "network_error");
  EXPECT_TRUE(service_.requests().empty());
}

// The first timing acts as the interval, as the request times below show. The second is the same
// in every test here.
TEST_F(NetworkMonitorServiceTest, ALoopProbesTwiceAtOnceThenOnEachInterval) {
  // An interval well beyond the two first probes, however slowly a loaded machine answers them.
  NetworkMonitorService monitor(NetworkMonitorTimings{2000ms, 2000ms});
  support::FakeResponse slow = support::answer(200, R"({"data":[]})");
  slow.delay = 150ms;
  service_.script("GET", "/v1/models", slow);
  const auto before = std::chrono::steady_clock::now();
  // The trailing slash is dropped, as checkedUrl shows.
  start_monitor(monitor, runtime_, service_.base_url() + "/", kKey);

  // Nothing is recorded before the first answer.
  models::NetworkHealth fresh = network_health_snapshot(monitor);
  EXPECT_EQ(fresh.status, NetworkStatus::Checking);
  EXPECT_EQ(fresh.stabilityScore, 0);
  EXPECT_TRUE(fresh.samples.empty());
  EXPECT_EQ(fresh.latencyMs, std::nullopt);
  EXPECT_EQ(fresh.avgLatencyMs, std::nullopt);
  EXPECT_TRUE(fresh.isActive);
  EXPECT_EQ(fresh.checkedUrl, service_.base_url() + "/models");
  EXPECT_EQ(fresh.recommendation, "正在检测 Tavik API 连接。");

  // The first two probes both arrive before the interval ends. The second starts only after the
  // first's 150 ms answer, and the third waits for the interval.
  ASSERT_TRUE(support::eventually([&] { return count("GET", "/v1/models") >= 3; }));
  const auto requests = service_.requests_to("GET", "/v1/models");
  EXPECT_LT(requests[0].received_at, before + 2000ms);
  EXPECT_LT(requests[1].received_at, before + 2000ms);
  EXPECT_GE(requests[1].received_at, requests[0].received_at + 150ms) << "the second probe waits for the first";
  EXPECT_GE(requests[2].received_at, before + 2000ms);
  const models::NetworkHealth health = network_health_snapshot(monitor);
  EXPECT_GE(health.samples.size(), 2u);
  EXPECT_TRUE(std::ranges::all_of(health.samples, [](const auto& sample) { return sample.success; }));
  EXPECT_EQ(monitor.live_loops(), 1u);
}

// stop_monitor at once reports Unconfigured and inactive. The probe that was still in flight is
// then recorded, which replaces that status with the probe's own, and the loop makes no further
// request.
TEST_F(NetworkMonitorServiceTest, AStopDuringAProbeStillRecordsItAndEndsTheLoop) {
  NetworkMonitorService monitor(NetworkMonitorTimings{200ms, 2000ms});
  support::FakeResponse slow = support::answer(200, R"({"data":[]})");
  slow.delay = 300ms;
  service_.script("GET", "/v1/models", slow);
  start_monitor(monitor, runtime_, service_.base_url(), kKey);
  ASSERT_TRUE(support::eventually([&] { return count("GET", "/v1/models") == 1; }));
  stop_monitor(monitor);
  models::NetworkHealth stopped = network_health_snapshot(monitor);
  EXPECT_EQ(stopped.status, NetworkStatus::Unconfigured);
  EXPECT_EQ(stopped.recommendation, "请先在设置中保存 Tavik API Key。");
  EXPECT_FALSE(stopped.isActive);

  ASSERT_TRUE(support::eventually([&] { return monitor.live_loops() == 0; }));
  const models::NetworkHealth health = network_health_snapshot(monitor);
  ASSERT_EQ(health.samples.size(), 1u);
  EXPECT_TRUE(health.samples[0].success);
  // The probe's own status, no longer "not configured": which of the two follows the latency the machine gave it.
  EXPECT_TRUE(health.status == NetworkStatus::Stable || health.status == NetworkStatus::Unstable);
  EXPECT_FALSE(health.isActive);
  EXPECT_EQ(count("GET", "/v1/models"), 1u);
}

// Restarting while the first loop's probe is pending: the old loop ends once its probe returns and
// its result is dropped. The window then holds only the new loop's two 404 samples, with the new
// URL and key.
TEST_F(NetworkMonitorServiceTest, ARestartEndsTheOldLoopAndDropsItsProbe) {
  NetworkMonitorService monitor(NetworkMonitorTimings{10s, 2000ms});
  support::FakeResponse slow = support::answer(200, R"({"data":[]})");
  slow.delay = 300ms;
  service_.script("GET", "/a/v1/models", slow);
  service_.script("GET", "/b/v1/models", support::answer(404, "{}"));
  start_monitor(monitor, runtime_, service_.origin() + "/a/v1", "key-a");
  ASSERT_TRUE(support::eventually([&] { return count("GET", "/a/v1/models") == 1; }));
  start_monitor(monitor, runtime_, service_.origin() + "/b/v1", "key-b");

  // The old loop ends once its probe is back; the new one probes twice and
  // then waits for its interval.
  ASSERT_TRUE(support::eventually([&] { return monitor.live_loops() == 1 && count("GET", "/b/v1/models") == 2; }));
  ASSERT_TRUE(support::eventually([&] { return network_health_snapshot(monitor).samples.size() == 2; }));
  const models::NetworkHealth health = network_health_snapshot(monitor);
  ASSERT_EQ(health.samples.size(), 2u);
  EXPECT_FALSE(health.samples[0].success);
  EXPECT_FALSE(health.samples[1].success);
  EXPECT_EQ(health.statusCode, 404);
  EXPECT_EQ(health.checkedUrl, service_.origin() + "/b/v1/models");
  EXPECT_EQ(count("GET", "/a/v1/models"), 1u);
  EXPECT_EQ(service_.requests_to("GET", "/b/v1/models")[0].headers.at("authorization"), "Bearer key-b");
}

// Eight threads start the same monitor at once, and exactly one loop must survive and keep
// probing.
TEST_F(NetworkMonitorServiceTest, SimultaneousStartsLeaveOneLoop) {
  NetworkMonitorService monitor(NetworkMonitorTimings{100ms, 2000ms});
  std::atomic<bool> go{false};
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) {
    starters.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      start_monitor(monitor, runtime_, service_.base_url(), kKey);
    });
  }
  go = true;
  for (auto& t : starters) t.join();
  ASSERT_TRUE(support::eventually([&] { return monitor.live_loops() == 1; }));
  // A loop left behind would never end: its flag would stay set.
  const std::size_t probes = count("GET", "/v1/models");
  ASSERT_TRUE(support::eventually([&] { return count("GET", "/v1/models") >= probes + 3; }));
  EXPECT_EQ(monitor.live_loops(), 1u);
  EXPECT_TRUE(network_health_snapshot(monitor).isActive);
}

}  // namespace
}  // namespace tavik::services
