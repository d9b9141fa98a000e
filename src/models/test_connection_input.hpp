#pragma once

#include <optional>
#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The argument "input" of test_tavik_connection: what the user has typed, so
// that a connection can be tried before the settings are saved.
struct TestConnectionInput {
  std::string apiBaseUrl;
  std::optional<std::string> apiKey;

  bool operator==(const TestConnectionInput&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::TestConnectionInput> {
  using T = models::TestConnectionInput;
  static constexpr std::string_view name = "TestConnectionInput";
  static constexpr auto fields =
      std::make_tuple(field("apiBaseUrl", &T::apiBaseUrl), field("apiKey", &T::apiKey, Presence::Optional));
};
}  // namespace tavik::json
