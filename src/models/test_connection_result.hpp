#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The answer of test_tavik_connection. Reaching the service and being let in
// are told apart: without any answer nothing is known about the key, hence an
// absent `authenticated` rather than false.
struct TestConnectionResult {
  bool reachable = false;
  std::optional<bool> authenticated;
  std::optional<std::uint16_t> statusCode;
  std::string checkedUrl;
  std::string message;

  bool operator==(const TestConnectionResult&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::TestConnectionResult> {
  using T = models::TestConnectionResult;
  static constexpr std::string_view name = "TestConnectionResult";
  static constexpr auto fields =
      std::make_tuple(field("reachable", &T::reachable), field("authenticated", &T::authenticated, Presence::Optional),
                      field("statusCode", &T::statusCode, Presence::Optional), field("checkedUrl", &T::checkedUrl),
                      field("message", &T::message));
};
}  // namespace tavik::json
