#include "models/save_settings_input.hpp"

#include <algorithm>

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

std::optional<std::size_t> save_settings_input_field_from_key(std::string_view key) {
  const auto& keys = json::detail::kKeys<SaveSettingsInput>;
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return std::nullopt;
  return static_cast<std::size_t>(it - keys.begin());
}

void expecting_save_settings_input(std::string& message) {
  message += "struct ";
  message += json::Record<SaveSettingsInput>::name;
}

}  // namespace tavik::models
