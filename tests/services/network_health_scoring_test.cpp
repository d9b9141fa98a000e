/*
 * Tests the scoring side of the network health service by feeding ProbeResult values into a
 * NetworkMonitorState and checking what the state ends up holding: the sample window, the
 * stability score, the status, the recommendation, the last-check time and the JSON snapshot. The
 * helpers build probes of two shapes. success gives a model query answered with 200 and a video
 * check that succeeded. failure gives a model query that failed with a chosen category, status and
 * negative latency. record applies a probe and then recomputes the score, so each case sees the
 * score of the window the probe just changed.
 */
#include "services/network_health_scoring.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "models/network_error_category.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::services {
namespace {

using models::NetworkMonitorState;
using models::NetworkSample;
using models::NetworkStatus;
using models::ProbeResult;

constexpr const char* kModels = "http://svc/v1/models";
constexpr const char* kHealthy = "连接状态良好，模型查询和视频任务端点都可访问。";
constexpr const char* kVideoAdvice = "模型查询正常，但视频任务创建端点不可用。请检查代理、TLS 或稍后重试。";

// Builds the video-task check that a probe carries. A latency of 40 is set only when a status code
// is given, so a check without an answer, as after a time-out, has neither a status nor a latency.
models::EndpointCheck video_check(bool success, std::optional<std::uint16_t> status,
                                  std::optional<std::string> category = std::nullopt,
                                  std::optional<std::string> message = std::nullopt) {
  models::EndpointCheck check;
  check.name = "video_task_creation";
  check.method = "POST";
  check.url = "http://svc/v1/videos";
  check.success = success;
  check.latencyMs = status ? std::optional<std::uint32_t>(40) : std::nullopt;
  check.statusCode = status;
  check.errorCategory = std::move(category);
  check.errorMessage = std::move(message);
  return check;
}

// A probe whose model query and video check both succeeded.
ProbeResult success(std::int32_t latency) {
  ProbeResult r;
  r.checked_url = kModels;
  r.status_code = 200;
  r.latency_ms = latency;
  r.models_reachable = true;
  // A 422 answer still counts as a reachable video endpoint, as VideoCheckAnswers in the service
  // test also expects.
  r.video_endpoint = video_check(true, 422);
  return r;
}

// A probe whose model query failed.
ProbeResult failure(std::string category, std::optional<std::uint16_t> status = std::nullopt,
                    std::int32_t latency = -6000, std::string message = "failed") {
  ProbeResult r;
  r.checked_url = kModels;
  r.error_category = std::move(category);
  r.error_message = std::move(message);
  r.status_code = status;
  r.latency_ms = latency;
  return r;
}

// Applying without recomputing would leave score, status and recommendation from the previous
// probe.
void record(NetworkMonitorState& state, ProbeResult result) {
  apply_probe_result(state, std::move(result));
  recompute_health_score(state);
}

// success_points(n, f) gives the success share of the score for f failures among n samples, on a
// scale of 40, truncated to a whole number.
TEST(NetworkHealthScoring, SuccessPointsFollowTheDoubleForm) {
  // Six ratios come out one below the exact figure, because 1 - f/n is not
  // exact in binary; every other ratio of the window is exact.
  struct Low {
    std::size_t n, f;
    std::uint32_t points;
  };
  // Each row is n, f and the points actually returned. Take 5 and 4: the exact figure is 40 × 1/5
  // = 8, but 40 × (1 − 0.8) in double comes out just under 8 and truncates to 7. Likewise 10 and 9
  // give 3 instead of 4.
  const Low lows[] = {{5, 4, 7}, {10, 8, 7}, {15, 12, 7}, {20, 16, 7}, {10, 9, 3}, {20, 18, 3}};
  for (std::size_t n = 1; n <= 20; ++n) {
    for (std::size_t f = 0; f <= n; ++f) {
      // This is the exact integer form. For example n = 3 and f = 1 give 80 / 3 = 26.
      std::uint32_t expected = static_cast<std::uint32_t>(40 * (n - f) / n);
      for (const Low& low : lows) {
        if (low.n == n && low.f == f) expected = low.points;
      }
      EXPECT_EQ(success_points(n, f), expected) << f << " of " << n;
    }
  }
}

// The latency mean weights the newest successful sample by 1 and each older one by a further
// factor of 0.8, then truncates. For example, three samples of 200 give (200 + 160 + 128) / 2.44,
// which is 200 on paper but 199 after double rounding and truncation.
TEST(NetworkHealthScoring, WeightedMeanAndLatencyPoints) {
  struct Case {
    std::vector<NetworkSample> samples;  // oldest first
    std::optional<std::uint32_t> mean;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{-1, false}, {-6000, false}}, std::nullopt},
      {{{150, true}}, 150},
      {{{0, true}}, 0},
      // (300 × 1 + 100 × 0.8) ÷ 1.8
      {{{100, true}, {300, true}}, 211},
      // Failed samples between them change no weight.
      {{{100, true}, {-1, false}, {-6000, false}, {300, true}}, 211},
      // Equal latencies can come out one lower.
      {{{200, true}, {200, true}, {200, true}}, 199},
      {{{501, true}, {501, true}}, 500},
      {{{1000, true}, {1000, true}}, 1000},
  };
  for (const Case& c : cases) {
    const std::deque<NetworkSample> ring(c.samples.begin(), c.samples.end());
    // successful_samples drops failed samples before the mean is taken, so a window with no
    // success, or an empty one, has no mean at all.
    EXPECT_EQ(weighted_mean_latency(successful_samples(ring)), c.mean) << ::testing::PrintToString(c.samples);
  }

  // Bands are inclusive at their upper edge: up to 200 ms gives 60 points, up to 500 gives 40, up
  // to 1000 gives 20 and anything slower gives 10, up to the largest uint32.
  const std::pair<std::uint32_t, std::uint32_t> points[] = {{0, 60},   {200, 60},  {201, 40},  {500, 40},
                                                            {501, 20}, {1000, 20}, {1001, 10}, {4294967295u, 10}};
  for (const auto& [mean, expected] : points) EXPECT_EQ(latency_points(mean), expected) << mean;
}

// Each case is checked twice, through a recorded probe and through failure_recommendation
// directly, so both paths must give the same text. An http_error without a status shows "--" where
// the code would go.
TEST(NetworkHealthScoring, EveryRecommendationText) {
  struct Case {
    std::optional<std::string> category;
    std::optional<std::uint16_t> status;
    std::string text;
  };
  const Case cases[] = {
      {"auth_failed", 401, "API Key 未通过认证，请在设置中重新保存有效 Key。"},
      {"timeout", std::nullopt, "连接超时，请检查网络、代理或稍后重试。"},
      {"dns_error", std::nullopt, "DNS 解析失败，请检查网络或 API 地址。"},
      {"tls_error", std::nullopt, "TLS 握手失败，请检查系统时间、代理或证书环境。"},
      {"http_error", 502, "Tavik API 返回异常状态 502，请稍后重试或确认服务状态。"},
      {"http_error", std::nullopt, "Tavik API 返回异常状态 --，请稍后重试或确认服务状态。"},
      {"connection_refused", std::nullopt, "连接被拒绝，请确认 Tavik API Base URL 是否正确。"},
      {"network_error", std::nullopt, "检测失败，请检查网络、代理、API 地址和 Key 配置。"},
      {std::nullopt, std::nullopt, "检测失败，请检查网络、代理、API 地址和 Key 配置。"},
      // Compared as exact text.
      {"TIMEOUT", std::nullopt, "检测失败，请检查网络、代理、API 地址和 Key 配置。"},
  };
  for (const Case& c : cases) {
    NetworkMonitorState state;
    // failure takes a string category, so the optional category is set afterwards to also cover a
    // probe with no category.
    ProbeResult r = failure("", c.status);
    r.error_category = c.category;
    record(state, std::move(r));
    EXPECT_EQ(state.recommendation, c.text) << c.category.value_or("(none)");
    EXPECT_EQ(failure_recommendation(c.category, c.status), c.text);
  }
  NetworkMonitorState state;
  record(state, success(120));
  EXPECT_EQ(state.recommendation, kHealthy);
}

// The score is success points plus latency points. Worked examples: 9 successes of 100 ms and one
// auth failure give 36 + 60 = 96, yet the status is AuthFailed. Three time-outs followed by one
// success of 100 ms give 10 + 60 = 70, which is Stable, so 70 is the lowest stable score. One
// success and four http failures give 7 + 60 = 67, which is Unstable.
TEST(NetworkHealthScoring, StatusRules) {
  struct Case {
    std::string name;
    std::vector<ProbeResult> probes;
    NetworkStatus status;
    std::uint8_t score;
  };
  // Copies of one probe, so every sample in the run has the same latency.
  auto successes = [](int count, std::int32_t latency) { return std::vector<ProbeResult>(count, success(latency)); };
  // Joins two runs of probes, earlier run first, as they will be recorded.
  auto then = [](std::vector<ProbeResult> a, const std::vector<ProbeResult>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Case> cases = {
      {"one success of 150 ms", {success(150)}, NetworkStatus::Stable, 100},
      {"auth failure wins over a high score", then(successes(9, 100), {failure("auth_failed", 401, -1)}),
       NetworkStatus::AuthFailed, 96},
      {"a success of 600 ms, then a time-out", {success(600), failure("timeout")}, NetworkStatus::Unstable, 40},
      {"two time-outs stay unstable", {failure("timeout"), failure("timeout")}, NetworkStatus::Unstable, 0},
      {"three time-outs", std::vector<ProbeResult>(3, failure("timeout")), NetworkStatus::ServiceUnavailable, 0},
      // The success resets the count, and the status follows the score again.
      {"three time-outs, then a success", then(std::vector<ProbeResult>(3, failure("timeout")), {success(100)}),
       NetworkStatus::Stable, 70},
      {"one success of 150 ms, then four http failures",
       then({success(150)}, std::vector<ProbeResult>(4, failure("http_error", 502, 30))), NetworkStatus::Unstable, 67},
      {"http failures only, first", {failure("http_error", 502, 30)}, NetworkStatus::Unstable, 0},
      {"http failures only, second", std::vector<ProbeResult>(2, failure("http_error", 502, 30)),
       NetworkStatus::Unstable, 0},
      {"http failures only, third", std::vector<ProbeResult>(3, failure("http_error", 502, 30)),
       NetworkStatus::Disconnected, 0},
      {"three http failures at a score of 70 or more stay stable",
       then(successes(17, 100), std::vector<ProbeResult>(3, failure("http_error", 502, 30))), NetworkStatus::Stable,
       94},
      {"three network errors at a high score follow the score",
       then(successes(17, 100), std::vector<ProbeResult>(3, failure("network_error"))), NetworkStatus::Stable, 94},
      {"a score of 35 to 69 stays unstable after three failures",
       then(successes(17, 1500), std::vector<ProbeResult>(3, failure("network_error"))), NetworkStatus::Unstable, 44},
      {"below 35 after three failures is disconnected",
       then(successes(2, 1500), std::vector<ProbeResult>(3, failure("network_error"))), NetworkStatus::Disconnected,
       26},
  };
  // After three consecutive failures, these connect-type categories give ServiceUnavailable even
  // at a score of 94 (17/20 gives 34 success points, plus 60 latency points). An http_error or
  // network_error run of the same length instead follows the score bands.
  for (const char* connect_type : {"connection_refused", "dns_error", "tls_error", "timeout"}) {
    cases.push_back({std::string("three ") + connect_type + " at a high score",
                     then(successes(17, 100), std::vector<ProbeResult>(3, failure(connect_type))),
                     NetworkStatus::ServiceUnavailable, 94});
  }
  for (const Case& c : cases) {
    NetworkMonitorState state;
    // Probes are recorded in order, because the consecutive-failure count and the window both
    // depend on it.
    for (const ProbeResult& probe : c.probes) record(state, probe);
    EXPECT_EQ(state.status, c.status) << c.name;
    EXPECT_EQ(state.stabilityScore, c.score) << c.name;
  }
}

// One recorded probe replaces the latest figures: latency, status code, error, URL and video
// check.
TEST(NetworkHealthScoring, ARecordedProbeSetsTheLastFigures) {
  NetworkMonitorState state;
  record(state, success(150));
  EXPECT_EQ(state.samples, (std::deque<NetworkSample>{{150, true}}));
  EXPECT_EQ(state.latencyMs, 150u);
  EXPECT_EQ(state.avgLatencyMs, 150u);
  EXPECT_EQ(state.statusCode, 200);
  EXPECT_EQ(state.lastError, std::nullopt);
  EXPECT_EQ(state.errorCategory, std::nullopt);
  EXPECT_EQ(state.checkedUrl, kModels);
  ASSERT_TRUE(state.videoEndpoint);
  EXPECT_EQ(state.videoEndpoint->statusCode, 422);
  EXPECT_EQ(state.consecutive_failures, 0u);

  // A refused key: no latency, a sample of -1, and no video check left over.
  record(state, failure("auth_failed", 403, -1, "API Key 未通过认证"));
  // The failed sample keeps the probe's -1. avgLatencyMs stays 150 because the mean reads only the
  // earlier success, while latencyMs is cleared.
  EXPECT_EQ(state.samples.back(), (NetworkSample{-1, false}));
  EXPECT_EQ(state.latencyMs, std::nullopt);
  EXPECT_EQ(state.avgLatencyMs, 150u);
  EXPECT_EQ(state.statusCode, 403);
  EXPECT_EQ(state.lastError, "API Key 未通过认证");
  EXPECT_EQ(state.errorCategory, "auth_failed");
  EXPECT_EQ(state.videoEndpoint, std::nullopt);
  EXPECT_EQ(state.consecutive_failures, 1u);
  EXPECT_EQ(state.status, NetworkStatus::AuthFailed);

  record(state, success(90));
  EXPECT_EQ(state.consecutive_failures, 0u);
  EXPECT_EQ(state.lastError, std::nullopt);
  EXPECT_EQ(state.recommendation, kHealthy);
}

// A failed video check marks the whole probe as failed. The sample keeps its 180 ms latency but
// has success set to false, so no successful sample remains and there is no mean. Category, status
// and message come from the video check. A check without a category leaves the category empty but
// still gets a default message.
TEST(NetworkHealthScoring, AFailedVideoCheckIsTheProbesFailure) {
  struct Case {
    models::EndpointCheck check;
    std::optional<std::string> category;
    std::optional<std::uint16_t> status;
    std::string last_error;
    NetworkStatus state_status;
  };
  const Case cases[] = {
      {video_check(false, 500, "http_error", "视频创建端点返回 500"), "http_error", 500, "视频创建端点返回 500",
       NetworkStatus::Unstable},
      {video_check(false, 401, "auth_failed", "视频创建端点认证失败"), "auth_failed", 401, "视频创建端点认证失败",
       NetworkStatus::AuthFailed},
      {video_check(false, std::nullopt, "timeout", "连接超时，服务器未在 6 秒内响应"), "timeout", std::nullopt,
       "连接超时，服务器未在 6 秒内响应", NetworkStatus::Unstable},
      {video_check(false, 502), std::nullopt, 502, "视频创建端点检测失败", NetworkStatus::Unstable},
  };
  for (const Case& c : cases) {
    NetworkMonitorState state;
    ProbeResult r = success(180);
    r.video_endpoint = c.check;
    record(state, std::move(r));
    SCOPED_TRACE(c.last_error);
    EXPECT_EQ(state.samples, (std::deque<NetworkSample>{{180, false}}));
    EXPECT_EQ(state.latencyMs, 180u);
    EXPECT_EQ(state.avgLatencyMs, std::nullopt);
    EXPECT_EQ(state.errorCategory, c.category);
    EXPECT_EQ(state.statusCode, c.status);
    EXPECT_EQ(state.lastError, c.last_error);
    EXPECT_EQ(state.recommendation, kVideoAdvice);
    EXPECT_EQ(state.status, c.state_status);
    EXPECT_EQ(state.videoEndpoint, c.check);
  }
}

// Records 25 probes, where every fifth one is a time-out whose latency is -i.
TEST(NetworkHealthScoring, TheWindowKeepsTheNewestTwenty) {
  NetworkMonitorState state;
  // Only the newest 20 are kept, probes 6 to 25. They hold 4 failures (10, 15, 20, 25), and their
  // successes are all under 25 ms, which earns the full 60 latency points.
  for (int i = 1; i <= 25; ++i) record(state, i % 5 == 0 ? failure("timeout", std::nullopt, -i) : success(i));
  ASSERT_EQ(state.samples.size(), 20u);
  EXPECT_EQ(state.samples.front(), (NetworkSample{6, true}));
  EXPECT_EQ(state.samples.back(), (NetworkSample{-25, false}));
  // 4 failures among 20 give 32 success points.
  EXPECT_EQ(state.stabilityScore, 32 + 60);
}

// An empty window turns the state back to Checking with a score of 0 and no mean. latencyMs, the
// latest single figure, is left as it was.
TEST(NetworkHealthScoring, NoSamplesMeansChecking) {
  NetworkMonitorState state;
  state.latencyMs = 80;
  state.avgLatencyMs = 80;
  state.stabilityScore = 90;
  state.status = NetworkStatus::Stable;
  recompute_health_score(state);
  EXPECT_EQ(state.status, NetworkStatus::Checking);
  EXPECT_EQ(state.stabilityScore, 0);
  EXPECT_EQ(state.avgLatencyMs, std::nullopt);
  EXPECT_EQ(state.latencyMs, 80u);
}

// lastCheckedAt is UTC with exactly three fractional digits and a trailing Z. Milliseconds are
// truncated, never rounded up: 999 999 µs shows .999, and one nanosecond before midnight stays in
// the previous day and year.
TEST(NetworkHealthScoring, LastCheckedAtHasThreeDigitsAndZ) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point time;
    std::string text;
  };
  const auto base = sys_days{year{2026} / 12 / 13} + hours{7} + minutes{5} + seconds{9};
  const Case cases[] = {
      {base, "2026-12-13T07:05:09.000Z"},
      {base + milliseconds{42}, "2026-12-13T07:05:09.042Z"},
      {base + microseconds{999'999}, "2026-12-13T07:05:09.999Z"},
      {sys_days{year{1999} / 1 / 1} - nanoseconds{1}, "1998-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    NetworkMonitorState state;
    // apply_probe_result takes the check time explicitly, so the text does not depend on the
    // clock; no recompute is needed for this field.
    apply_probe_result(state, success(10), time_point_cast<system_clock::duration>(c.time));
    EXPECT_EQ(state.lastCheckedAt, c.text);
  }
}

// The snapshot is serialized with its fields in a fixed order and absent values written as null.
// isActive comes only from the second argument to health_from_state.
TEST(NetworkHealthScoring, TheSnapshotCopiesEveryField) {
  NetworkMonitorState state;
  record(state, success(150));
  const models::NetworkHealth health = health_from_state(state, true);
  std::string json = json::to_text(health);
  const std::string at = *state.lastCheckedAt;
  EXPECT_EQ(json, R"({"status":"stable","latencyMs":150,"avgLatencyMs":150,"stabilityScore":100,)"
                  R"("samples":[{"latencyMs":150,"success":true}],"isActive":true,"lastCheckedAt":")" +
                      at +
                      R"(","lastError":null,"errorCategory":null,"statusCode":200,"checkedUrl":"http://svc/v1/models",)"
                      R"("videoEndpoint":{"name":"video_task_creation","method":"POST","url":"http://svc/v1/videos",)"
                      R"("success":true,"latencyMs":40,"statusCode":422,"errorCategory":null,"errorMessage":null},)"
                      R"("recommendation":"连接状态良好，模型查询和视频任务端点都可访问。"})");
  EXPECT_FALSE(health_from_state(state, false).isActive);
}

}  // namespace
}  // namespace tavik::services
