#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/network_health.hpp"

namespace tavik::models {

// What one probe of the network monitor found, before it is recorded.
struct ProbeResult {
  // The address of the model query.
  std::string checked_url;
  // The model query's failure; none when it answered with 2xx.
  std::optional<std::string> error_category;
  std::optional<std::string> error_message;
  // Present exactly when the model query succeeded.
  std::optional<EndpointCheck> video_endpoint;
  // The model query's status; none when no answer came.
  std::optional<std::uint16_t> status_code;
  // The model query's time in whole milliseconds; negative when no latency
  // could be measured (no answer, or an answer refusing the key).
  std::int32_t latency_ms = 0;
  bool models_reachable = false;

  bool operator==(const ProbeResult&) const = default;
};

}  // namespace tavik::models
