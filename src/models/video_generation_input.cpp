#include "models/video_generation_input.hpp"

#include <algorithm>

namespace tavik::models {

Result<VideoGenerationInput, json::Error> video_generation_input_from_json_value(const json::Value& value) {
  return json::read_from_value<VideoGenerationInput>(value);
}

Result<VideoGenerationInput, json::Error> video_generation_input_from_json_object(const json::Value& object) {
  return json::read_from_value<VideoGenerationInput>(object);
}

Result<VideoGenerationInput, json::Error> video_generation_input_from_json_array(
    const std::vector<json::Value>& elements) {
  return json::read_from_value<VideoGenerationInput>(json::Value(elements));
}

std::optional<std::size_t> video_generation_input_field_from_key(std::string_view key) {
  const auto& keys = json::detail::kKeys<VideoGenerationInput>;
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return std::nullopt;
  return static_cast<std::size_t>(it - keys.begin());
}

void expecting_video_generation_input(std::string& message) {
  message += "struct ";
  message += json::Record<VideoGenerationInput>::name;
}

}  // namespace tavik::models
