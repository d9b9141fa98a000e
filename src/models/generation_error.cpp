#include "models/generation_error.hpp"

namespace tavik::models {

std::string generation_error_to_json(const GenerationError& error) { return json::to_text(error); }

void generation_error_to_json(const GenerationError& error, json::Writer& writer) {
  json::write_value(writer, error);
}

Result<GenerationError, json::Error> generation_error_from_json_object(const json::Value& object) {
  return json::read_from_value<GenerationError>(object);
}

Result<GenerationError, json::Error> generation_error_from_json_array(const std::vector<json::Value>& elements) {
  return json::read_from_value<GenerationError>(json::Value(elements));
}

Result<GenerationError, json::Error> generation_error_from_json_text(std::string_view text) {
  return json::read_from_text<GenerationError>(text);
}

Result<std::optional<GenerationError>, json::Error> optional_generation_error_from_json_ref(const json::Value& value) {
  return json::read_from_value<std::optional<GenerationError>>(value);
}

}  // namespace tavik::models
