#include "models/image_generation_input.hpp"

#include <algorithm>

namespace tavik::models {

Result<ImageGenerationInput, json::Error> image_generation_input_from_json_value(const json::Value& value) {
  return json::read_from_value<ImageGenerationInput>(value);
}

Result<ImageGenerationInput, json::Error> image_generation_input_from_json_object(const json::Value& object) {
  return json::read_from_value<ImageGenerationInput>(object);
}

Result<ImageGenerationInput, json::Error> image_generation_input_from_json_array(
    const std::vector<json::Value>& elements) {
  return json::read_from_value<ImageGenerationInput>(json::Value(elements));
}

std::optional<std::size_t> image_generation_input_field_from_key(std::string_view key) {
  const auto& keys = json::detail::kKeys<ImageGenerationInput>;
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return std::nullopt;
  return static_cast<std::size_t>(it - keys.begin());
}

void expecting_image_generation_input(std::string& message) {
  message += "struct ";
  message += json::Record<ImageGenerationInput>::name;
}

}  // namespace tavik::models
