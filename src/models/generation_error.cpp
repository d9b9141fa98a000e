/*
 * Reads a GenerationError from JSON text; its code and detail may be missing.
 */
#include "models/generation_error.hpp"

namespace tavik::models {

Result<GenerationError, json::Error> generation_error_from_json_text(std::string_view text) {
  return json::read_from_text<GenerationError>(text);
}

}  // namespace tavik::models
