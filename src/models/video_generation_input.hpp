/*
 * Declares the create_video_task input and its JSON Record, which names each key and says whether
 * it may be absent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The argument "input" of create_video_task. Like the image request it is
// taken unchecked; the frame parameters are judged by the generation side.
struct VideoGenerationInput {
  std::string model;
  std::string prompt;
  // image and localImagePath may each be left out, while images and localImagePaths carry any
  // number of the same kinds of value.
  std::optional<std::string> image;
  std::optional<std::string> localImagePath;
  std::vector<std::string> images;
  std::vector<std::string> localImagePaths;
  std::optional<std::string> negativePrompt;
  // A frame parameter that is not sent stays unset rather than becoming zero.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> numFrames;
  std::optional<std::uint32_t> frameRate;
  // The seed is signed and 64-bit, unlike the unsigned 32-bit frame parameters above it.
  std::optional<std::int64_t> seed;

  bool operator==(const VideoGenerationInput&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::VideoGenerationInput> {
  using T = models::VideoGenerationInput;
  static constexpr std::string_view name = "VideoGenerationInput";
  // model and prompt carry no Presence, so they must be sent. The two lists are Defaulted, so a
  // missing key leaves them empty, as their initialisers are.
  static constexpr auto fields = std::make_tuple(
      field("model", &T::model), field("prompt", &T::prompt), field("image", &T::image, Presence::Optional),
      field("localImagePath", &T::localImagePath, Presence::Optional), field("images", &T::images, Presence::Defaulted),
      field("localImagePaths", &T::localImagePaths, Presence::Defaulted),
      field("negativePrompt", &T::negativePrompt, Presence::Optional), field("width", &T::width, Presence::Optional),
      field("height", &T::height, Presence::Optional), field("numFrames", &T::numFrames, Presence::Optional),
      field("frameRate", &T::frameRate, Presence::Optional), field("seed", &T::seed, Presence::Optional));
};
}  // namespace tavik::json
