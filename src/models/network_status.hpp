#pragma once

#include <array>
#include <string_view>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The network monitor's judgement. Its texts are camelCase, unlike the job
// enumerations, because the page matches them as they are. CheckFailed is
// never reported by the monitor: the page uses its text for its own state when
// a probe command fails, and it is declared so the two agree on it.
enum class NetworkStatus {
  Unconfigured,
  Checking,
  Stable,
  Unstable,
  Disconnected,
  AuthFailed,
  ServiceUnavailable,
  CheckFailed,
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct EnumTexts<models::NetworkStatus> {
  static constexpr std::string_view name = "NetworkStatus";
  static constexpr std::array<std::string_view, 8> texts = {"unconfigured",       "checking",     "stable",
                                                            "unstable",           "disconnected", "authFailed",
                                                            "serviceUnavailable", "checkFailed"};
};
}  // namespace tavik::json
