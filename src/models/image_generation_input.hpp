#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The argument "input" of generate_image. Values are taken exactly as the page
// sent them: the generation side decides what is acceptable, so that the page
// gets that side's message rather than a reader's.
struct ImageGenerationInput {
  std::string model;
  std::string prompt;
  std::optional<std::string> size;
  std::optional<std::string> image;
  std::optional<std::string> localImagePath;
  std::vector<std::string> images;
  std::vector<std::string> localImagePaths;
  std::optional<std::string> negativePrompt;
  std::optional<std::uint32_t> n;
  std::optional<std::int64_t> seed;

  bool operator==(const ImageGenerationInput&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::ImageGenerationInput> {
  using T = models::ImageGenerationInput;
  static constexpr std::string_view name = "ImageGenerationInput";
  // The two lists are defaulted, which also lets an array form end at them:
  // such an array then fails naming the count of the field after them.
  static constexpr auto fields = std::make_tuple(
      field("model", &T::model), field("prompt", &T::prompt), field("size", &T::size, Presence::Optional),
      field("image", &T::image, Presence::Optional), field("localImagePath", &T::localImagePath, Presence::Optional),
      field("images", &T::images, Presence::Defaulted),
      field("localImagePaths", &T::localImagePaths, Presence::Defaulted),
      field("negativePrompt", &T::negativePrompt, Presence::Optional), field("n", &T::n, Presence::Optional),
      field("seed", &T::seed, Presence::Optional));
};
}  // namespace tavik::json
