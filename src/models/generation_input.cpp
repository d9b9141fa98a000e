#include "models/generation_input.hpp"

namespace tavik::models {

void generation_input_to_json(const GenerationInput& input, json::Writer& writer) { json::write_value(writer, input); }

Result<GenerationInput, json::Error> generation_input_from_json_value(const json::Value& value) {
  return json::read_from_value<GenerationInput>(value);
}

Result<GenerationInput, json::Error> generation_input_from_json_text(std::string_view text) {
  return json::read_from_text<GenerationInput>(text);
}

}  // namespace tavik::models
