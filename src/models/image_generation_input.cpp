/*
 * Reads ImageGenerationInput from a parsed value, from an object or from an array's elements,
 * finds a field by its key, and appends the record's expected form to a message.
 */
#include "models/image_generation_input.hpp"

namespace tavik::models {

Result<ImageGenerationInput, json::Error> image_generation_input_from_json_value(const json::Value& value) {
  return json::read_from_value<ImageGenerationInput>(value);
}

// Reads the object exactly as the value form does.
Result<ImageGenerationInput, json::Error> image_generation_input_from_json_object(const json::Value& object) {
  return json::read_from_value<ImageGenerationInput>(object);
}

// The elements are wrapped in a JSON array value, so they are read by position in field order.
Result<ImageGenerationInput, json::Error> image_generation_input_from_json_array(
    const std::vector<json::Value>& elements) {
  return json::read_from_value<ImageGenerationInput>(json::Value(elements));
}

// Empty when the key names no field of the record.
std::optional<std::size_t> image_generation_input_field_from_key(std::string_view key) {
  return json::find_field<ImageGenerationInput>(key);
}

// Appends to the message and keeps what it already holds.
void expecting_image_generation_input(std::string& message) {
  json::append_record_expectation<ImageGenerationInput>(message);
}

}  // namespace tavik::models
