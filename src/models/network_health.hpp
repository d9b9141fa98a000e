#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/network_status.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::models {

// One probe of the monitor's history. A probe that measured no latency keeps
// -1 rather than null, so that the page can plot every sample as a number.
struct NetworkSample {
  std::int32_t latencyMs = -1;
  bool success = false;

  bool operator==(const NetworkSample&) const = default;
};

// The outcome of probing one endpoint besides the model list (the creation of
// video tasks), which can fail while the model list answers.
struct EndpointCheck {
  std::string name;
  std::string method;
  std::string url;
  bool success = false;
  std::optional<std::uint32_t> latencyMs;
  std::optional<std::uint16_t> statusCode;
  std::optional<std::string> errorCategory;
  std::optional<std::string> errorMessage;

  bool operator==(const EndpointCheck&) const = default;
};

// The monitor's snapshot, the answer of get_network_health and
// probe_network_now.
struct NetworkHealth {
  NetworkStatus status = NetworkStatus::Unconfigured;
  std::optional<std::uint32_t> latencyMs;
  std::optional<std::uint32_t> avgLatencyMs;
  std::uint8_t stabilityScore = 0;
  std::vector<NetworkSample> samples;  // oldest first
  bool isActive = false;
  std::optional<std::string> lastCheckedAt;
  std::optional<std::string> lastError;
  std::optional<std::string> errorCategory;
  std::optional<std::uint16_t> statusCode;
  std::optional<std::string> checkedUrl;
  std::optional<EndpointCheck> videoEndpoint;
  std::optional<std::string> recommendation;

  bool operator==(const NetworkHealth&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::NetworkSample> {
  using T = models::NetworkSample;
  static constexpr std::string_view name = "NetworkSample";
  static constexpr auto fields = std::make_tuple(field("latencyMs", &T::latencyMs), field("success", &T::success));
};
template <>
struct Record<models::EndpointCheck> {
  using T = models::EndpointCheck;
  static constexpr std::string_view name = "EndpointCheck";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("method", &T::method), field("url", &T::url), field("success", &T::success),
      field("latencyMs", &T::latencyMs, Presence::Optional), field("statusCode", &T::statusCode, Presence::Optional),
      field("errorCategory", &T::errorCategory, Presence::Optional),
      field("errorMessage", &T::errorMessage, Presence::Optional));
};
template <>
struct Record<models::NetworkHealth> {
  using T = models::NetworkHealth;
  static constexpr std::string_view name = "NetworkHealth";
  static constexpr auto fields = std::make_tuple(
      field("status", &T::status), field("latencyMs", &T::latencyMs, Presence::Optional),
      field("avgLatencyMs", &T::avgLatencyMs, Presence::Optional), field("stabilityScore", &T::stabilityScore),
      field("samples", &T::samples), field("isActive", &T::isActive),
      field("lastCheckedAt", &T::lastCheckedAt, Presence::Optional),
      field("lastError", &T::lastError, Presence::Optional),
      field("errorCategory", &T::errorCategory, Presence::Optional),
      field("statusCode", &T::statusCode, Presence::Optional), field("checkedUrl", &T::checkedUrl, Presence::Optional),
      field("videoEndpoint", &T::videoEndpoint, Presence::Optional),
      field("recommendation", &T::recommendation, Presence::Optional));
};
}  // namespace tavik::json
