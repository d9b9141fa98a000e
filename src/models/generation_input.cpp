/*
 * Reads a stored GenerationInput from JSON text, checking only what its field record describes.
 */
#include "models/generation_input.hpp"

namespace tavik::models {

Result<GenerationInput, json::Error> generation_input_from_json_text(std::string_view text) {
  return json::read_from_text<GenerationInput>(text);
}

}  // namespace tavik::models
