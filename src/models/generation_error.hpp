#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Compact {"code":..,"message":..,"detail":..}, absent parts as null.
std::string generation_error_to_json(const GenerationError& error);
void generation_error_to_json(const GenerationError& error, json::Writer& writer);

Result<GenerationError, json::Error> generation_error_from_json_object(const json::Value& object);
Result<GenerationError, json::Error> generation_error_from_json_array(const std::vector<json::Value>& elements);
// Object or array form; only whitespace may follow the value.
Result<GenerationError, json::Error> generation_error_from_json_text(std::string_view text);
// An error held inside a value: null is none, an array or object is read,
// anything else fails as an invalid type.
Result<std::optional<GenerationError>, json::Error> optional_generation_error_from_json_ref(const json::Value& value);

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::GenerationError> {
  static constexpr std::string_view name = "GenerationError";
  static constexpr auto fields = std::make_tuple(
      field("code", &models::GenerationError::code, Presence::Optional),
      field("message", &models::GenerationError::message),
      field("detail", &models::GenerationError::detail, Presence::Optional));
};
}  // namespace tavik::json
