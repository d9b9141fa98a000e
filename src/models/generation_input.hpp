/*
 * Declares the stored parameters of one generation request and the record that maps each of them
 * to a JSON key of the same name. When it is read, only the prompt must be present. The two lists
 * become empty when absent, and every other field may be missing.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The parameters of one generation request, stored with its job. Nothing here
// is checked: the checks of a request belong to the generation side.
struct GenerationInput {
  std::string prompt;
  std::optional<std::string> negativePrompt;
  // The single-image fields sit beside the lists below, and any of them may be set alongside the
  // others.
  std::optional<std::string> imageUrl;
  std::optional<std::string> localImagePath;
  // Defaulted in the record, so stored input without these keys reads as empty lists rather than
  // failing.
  std::vector<std::string> imageUrls;
  std::vector<std::string> localImagePaths;
  // Kept apart from width and height; nothing here ties the named size to the two numbers.
  std::optional<std::string> size;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> numFrames;
  std::optional<std::uint32_t> frameRate;
  // Signed 64-bit, so a negative seed is kept as given.
  std::optional<std::int64_t> seed;

  // Compares every field, so an unset optional and one holding a value are unequal.
  bool operator==(const GenerationInput&) const = default;
};

Result<GenerationInput, json::Error> generation_input_from_json_text(std::string_view text);

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::GenerationInput> {
  using T = models::GenerationInput;
  static constexpr std::string_view name = "GenerationInput";
  // The position of each entry is its place in the array form, so reordering them changes how
  // stored arrays are read.
  static constexpr auto fields = std::make_tuple(
      field("prompt", &T::prompt), field("negativePrompt", &T::negativePrompt, Presence::Optional),
      field("imageUrl", &T::imageUrl, Presence::Optional),
      field("localImagePath", &T::localImagePath, Presence::Optional),
      field("imageUrls", &T::imageUrls, Presence::Defaulted),
      field("localImagePaths", &T::localImagePaths, Presence::Defaulted), field("size", &T::size, Presence::Optional),
      field("width", &T::width, Presence::Optional), field("height", &T::height, Presence::Optional),
      field("numFrames", &T::numFrames, Presence::Optional), field("frameRate", &T::frameRate, Presence::Optional),
      field("seed", &T::seed, Presence::Optional));
};
}  // namespace tavik::json
