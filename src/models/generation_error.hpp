#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The error kept on a job: like AppError, but its code may be absent (errors
// read back from storage or from the interface need not carry one).
struct GenerationError {
  std::optional<std::string> code;
  std::string message;
  std::optional<json::Value> detail;

  bool operator==(const GenerationError&) const = default;
};

// Object or array form; only whitespace may follow the value.
Result<GenerationError, json::Error> generation_error_from_json_text(std::string_view text);

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::GenerationError> {
  static constexpr std::string_view name = "GenerationError";
  static constexpr auto fields = std::make_tuple(field("code", &models::GenerationError::code, Presence::Optional),
                                                 field("message", &models::GenerationError::message),
                                                 field("detail", &models::GenerationError::detail, Presence::Optional));
};
}  // namespace tavik::json
