/*
 * Turns each network probe into the monitor's health record in two steps. apply_probe_result
 * appends one sample to a bounded window and copies the probe's latency, error, status code and
 * video check into the state, with advice for the failure. recompute_health_score then derives the
 * weighted mean latency, the stability score and the status from that window. The score adds up to
 * 40 points for the share of successful samples and up to 60 for the mean latency.
 * health_from_state copies the result out for the page.
 */
#include "services/network_health_scoring.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "models/network_error_category.hpp"
#include "platform/text/time_text.hpp"

namespace tavik::services {

namespace {

namespace category = models::network_error_category;

constexpr std::string_view kHealthyRecommendation = "连接状态良好，模型查询和视频任务端点都可访问。";
constexpr std::string_view kVideoEndpointRecommendation =
    "模型查询正常，但视频任务创建端点不可用。请检查代理、TLS 或稍后重试。";
constexpr std::string_view kVideoCheckFailed = "视频创建端点检测失败";
constexpr std::uint32_t kUnavailableAfterFailures = 3;

// Only refused connections, DNS, TLS and timeouts count; an HTTP error or failed authentication
// never leads to ServiceUnavailable.
bool is_connect_type(const std::optional<std::string>& c) {
  return c && (*c == category::kConnectionRefused || *c == category::kDnsError || *c == category::kTlsError ||
               *c == category::kTimeout);
}

// The order decides: failed authentication wins over everything, and three or more consecutive
// connect-type failures give ServiceUnavailable whatever the score. Below 35 the failure count
// decides, e.g. score 20 after 2 failures is Unstable, after 3 of another category Disconnected.
models::NetworkStatus status_for(const models::NetworkMonitorState& state, std::uint32_t score) {
  if (state.errorCategory == category::kAuthFailed) return models::NetworkStatus::AuthFailed;
  if (is_connect_type(state.errorCategory) && state.consecutive_failures >= kUnavailableAfterFailures) {
    return models::NetworkStatus::ServiceUnavailable;
  }
  if (score >= 70) return models::NetworkStatus::Stable;
  if (score >= 35) return models::NetworkStatus::Unstable;
  if (state.consecutive_failures < kUnavailableAfterFailures) return models::NetworkStatus::Unstable;
  return models::NetworkStatus::Disconnected;
}

}  // namespace

std::string failure_recommendation(const std::optional<std::string>& c, std::optional<std::uint16_t> status_code) {
  if (c == category::kAuthFailed) return "API Key 未通过认证，请在设置中重新保存有效 Key。";
  if (c == category::kTimeout) return "连接超时，请检查网络、代理或稍后重试。";
  if (c == category::kDnsError) return "DNS 解析失败，请检查网络或 API 地址。";
  if (c == category::kTlsError) return "TLS 握手失败，请检查系统时间、代理或证书环境。";
  if (c == category::kHttpError) {
    return "Tavik API 返回异常状态 " + (status_code ? std::to_string(*status_code) : std::string("--")) +
           "，请稍后重试或确认服务状态。";
  }
  if (c == category::kConnectionRefused) return "连接被拒绝，请确认 Tavik API Base URL 是否正确。";
  return "检测失败，请检查网络、代理、API 地址和 Key 配置。";
}

void apply_probe_result(models::NetworkMonitorState& state, models::ProbeResult result,
                        std::chrono::system_clock::time_point now) {
  // A missing video check does not count against the probe; a present one must have succeeded.
  const bool success = result.models_reachable && (!result.video_endpoint || result.video_endpoint->success);

  state.samples.push_back(models::NetworkSample{result.latency_ms, success});
  while (state.samples.size() > models::kNetworkSampleWindow) state.samples.pop_front();

  // A negative latency is recorded as none rather than cast into a huge unsigned value.
  state.latencyMs = result.latency_ms >= 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(result.latency_ms))
                                           : std::nullopt;
  state.lastCheckedAt = platform::format_utc_time_millis_z(now);
  // These are the probe's own values; a failure of only the video check replaces them below with
  // the check's.
  state.errorCategory = std::move(result.error_category);
  state.statusCode = result.status_code;
  state.checkedUrl = std::move(result.checked_url);
  state.videoEndpoint = std::move(result.video_endpoint);

  if (success) {
    state.consecutive_failures = 0;
    state.lastError = std::nullopt;
    state.recommendation = std::string(kHealthyRecommendation);
    return;
  }

  state.consecutive_failures += 1;
  if (result.models_reachable) {
    // The model query answered, so the failure is the video check's.
    const models::EndpointCheck& check = *state.videoEndpoint;
    state.lastError = check.errorMessage ? *check.errorMessage : std::string(kVideoCheckFailed);
    state.errorCategory = check.errorCategory;
    state.statusCode = check.statusCode;
    state.recommendation = std::string(kVideoEndpointRecommendation);
  } else {
    state.lastError = std::move(result.error_message);
    state.recommendation = failure_recommendation(state.errorCategory, state.statusCode);
  }
}

std::vector<const models::NetworkSample*> successful_samples(const std::deque<models::NetworkSample>& samples) {
  std::vector<const models::NetworkSample*> kept;
  for (const models::NetworkSample& sample : samples) {
    if (sample.success) kept.push_back(&sample);
  }
  return kept;
}

std::uint32_t success_points(std::size_t total, std::size_t failed) {
  // E.g. 4 of 5 failed: (1 - 0.8) * 40 is just under 8 in double, so the truncation gives 7.
  const double points = (1.0 - static_cast<double>(failed) / static_cast<double>(total)) * 40.0;
  return static_cast<std::uint32_t>(std::trunc(points));
}

std::optional<std::uint32_t> weighted_mean_latency(const std::vector<const models::NetworkSample*>& successful) {
  if (successful.empty()) return std::nullopt;
  double weighted_sum = 0.0;
  double weight_sum = 0.0;
  // From the newest to the oldest, one term at a time: the order of the
  // additions is part of the figure.
  int index = 0;
  for (auto it = successful.rbegin(); it != successful.rend(); ++it, ++index) {
    // E.g. successful latencies 100 then 300 (newest): (300 * 1 + 100 * 0.8) / 1.8 = 211.1,
    // truncated to 211.
    const double weight = std::pow(0.8, index);
    weighted_sum += static_cast<double>((*it)->latencyMs) * weight;
    weight_sum += weight;
  }
  // The clamp keeps the value within the unsigned 32-bit range before the conversion.
  const double mean = std::clamp(weighted_sum / weight_sum, 0.0, 4294967295.0);
  return static_cast<std::uint32_t>(std::trunc(mean));
}

std::uint32_t latency_points(std::uint32_t mean_ms) {
  if (mean_ms <= 200) return 60;
  if (mean_ms <= 500) return 40;
  if (mean_ms <= 1000) return 20;
  return 10;
}

void recompute_health_score(models::NetworkMonitorState& state) {
  const std::size_t total = state.samples.size();
  // An empty window resets to Checking, and returning here also keeps success_points from dividing
  // by zero.
  if (total == 0) {
    state.status = models::NetworkStatus::Checking;
    state.stabilityScore = 0;
    state.avgLatencyMs = std::nullopt;
    return;
  }
  const auto failed = static_cast<std::size_t>(
      std::count_if(state.samples.begin(), state.samples.end(), [](const auto& s) { return !s.success; }));
  const std::uint32_t from_success = success_points(total, failed);
  state.avgLatencyMs = weighted_mean_latency(successful_samples(state.samples));
  // With no successful sample the latency adds nothing, so a window of failures scores 0.
  const std::uint32_t from_latency = state.avgLatencyMs ? latency_points(*state.avgLatencyMs) : 0;
  // The parts add to at most 40 + 60, so the cap is a guard and the 8-bit cast below loses
  // nothing.
  const std::uint32_t score = std::min<std::uint32_t>(from_success + from_latency, 100);
  state.stabilityScore = static_cast<std::uint8_t>(score);
  state.status = status_for(state, score);
}

models::NetworkHealth health_from_state(const models::NetworkMonitorState& state, bool is_active) {
  models::NetworkHealth health;
  health.status = state.status;
  health.latencyMs = state.latencyMs;
  health.avgLatencyMs = state.avgLatencyMs;
  health.stabilityScore = state.stabilityScore;
  // The page gets its own copy of the window, oldest first.
  health.samples.assign(state.samples.begin(), state.samples.end());
  health.isActive = is_active;
  health.lastCheckedAt = state.lastCheckedAt;
  health.lastError = state.lastError;
  health.errorCategory = state.errorCategory;
  health.statusCode = state.statusCode;
  health.checkedUrl = state.checkedUrl;
  health.videoEndpoint = state.videoEndpoint;
  health.recommendation = state.recommendation;
  return health;
}

}  // namespace tavik::services
