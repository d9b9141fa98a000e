#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "models/network_health.hpp"
#include "models/network_status.hpp"

namespace tavik::models {

// How many of the newest probes the score looks at.
inline constexpr std::size_t kNetworkSampleWindow = 20;

// The advice while no key is stored (and after a stop).
inline constexpr std::string_view kMonitorIdleRecommendation = "请先在设置中保存 Tavik API Key。";
// The advice between a start (or a probe on demand) and the probe's result.
inline constexpr std::string_view kMonitorCheckingRecommendation = "正在检测 Tavik API 连接。";

// The network monitor's health state. Fields named like the keys of
// NetworkHealth feed those keys; the others are the monitor's own.
struct NetworkMonitorState {
  // Exactly as passed to the last start: unchecked and untrimmed.
  std::string base_url;
  std::string api_key;
  // Counts the starts, so that the result of a probe begun before a start is
  // not recorded into the health record that the start reset.
  std::uint64_t start_count = 0;

  std::deque<NetworkSample> samples;  // oldest first, at most kNetworkSampleWindow
  std::optional<std::string> lastCheckedAt;
  std::optional<std::string> lastError;
  std::optional<std::string> errorCategory;
  std::optional<std::string> checkedUrl;
  std::optional<EndpointCheck> videoEndpoint;
  std::optional<std::string> recommendation = std::string(kMonitorIdleRecommendation);
  std::optional<std::uint32_t> latencyMs;
  std::optional<std::uint32_t> avgLatencyMs;
  std::optional<std::uint16_t> statusCode;
  std::uint32_t consecutive_failures = 0;
  NetworkStatus status = NetworkStatus::Unconfigured;
  std::uint8_t stabilityScore = 0;
};

}  // namespace tavik::models
