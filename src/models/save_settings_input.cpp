/*
 * Reads a SaveSettingsInput from JSON through its Record, maps a key to its field position, and
 * describes the expected record for error messages.
 */
#include "models/save_settings_input.hpp"

namespace tavik::models {

Result<SaveSettingsInput, json::Error> save_settings_input_from_json_value(const json::Value& value) {
  return json::read_from_value<SaveSettingsInput>(value);
}

Result<SaveSettingsInput, json::Error> save_settings_input_from_json_object(const json::Value& object) {
  return json::read_from_value<SaveSettingsInput>(object);
}

Result<SaveSettingsInput, json::Error> save_settings_input_from_json_array(const std::vector<json::Value>& elements) {
  return json::read_from_value<SaveSettingsInput>(json::Value(elements));
}

// Gives the key's index in the Record's field list, or none when the record declares no such key.
std::optional<std::size_t> save_settings_input_field_from_key(std::string_view key) {
  return json::find_field<SaveSettingsInput>(key);
}

void expecting_save_settings_input(std::string& message) {
  json::append_record_expectation<SaveSettingsInput>(message);
}

}  // namespace tavik::models
