/*
 * Writes one GenerationOutput into a writer and reads one, or a whole list, back from a parsed
 * JSON value.
 */
#include "models/generation_output.hpp"

namespace tavik::models {

void generation_output_to_json(const GenerationOutput& output, json::Writer& writer) {
  json::write_value(writer, output);
}

Result<GenerationOutput, json::Error> generation_output_from_json_value(const json::Value& value) {
  return json::read_from_value<GenerationOutput>(value);
}

// Reads the list in one call; the result holds either the list that was read or a json::Error.
Result<std::vector<GenerationOutput>, json::Error> generation_output_list_from_json_ref(const json::Value& value) {
  return json::read_from_value<std::vector<GenerationOutput>>(value);
}

}  // namespace tavik::models
