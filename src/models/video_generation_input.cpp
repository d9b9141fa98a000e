/*
 * Reads a VideoGenerationInput from JSON through its Record, finds a key's field position, and
 * describes the expected record for error messages.
 */
#include "models/video_generation_input.hpp"

namespace tavik::models {

Result<VideoGenerationInput, json::Error> video_generation_input_from_json_value(const json::Value& value) {
  return json::read_from_value<VideoGenerationInput>(value);
}

Result<VideoGenerationInput, json::Error> video_generation_input_from_json_object(const json::Value& object) {
  return json::read_from_value<VideoGenerationInput>(object);
}

Result<VideoGenerationInput, json::Error> video_generation_input_from_json_array(
    const std::vector<json::Value>& elements) {
  // The elements are first wrapped into a single Value, so an array reaches the same reader as an
  // object does.
  return json::read_from_value<VideoGenerationInput>(json::Value(elements));
}

// None means the key names no field of the record.
std::optional<std::size_t> video_generation_input_field_from_key(std::string_view key) {
  return json::find_field<VideoGenerationInput>(key);
}

void expecting_video_generation_input(std::string& message) {
  json::append_record_expectation<VideoGenerationInput>(message);
}

}  // namespace tavik::models
