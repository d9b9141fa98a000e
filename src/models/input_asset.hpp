#pragma once

#include <cstdint>
#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The answer of import_input_image: the back end's own copy of a chosen image,
// so that a request keeps working when the user moves or deletes the original.
struct InputAsset {
  std::string id;
  std::string originalName;
  std::string localPath;
  std::string mimeType;
  std::uint64_t sizeBytes = 0;
  std::string createdAt;

  bool operator==(const InputAsset&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::InputAsset> {
  using T = models::InputAsset;
  static constexpr std::string_view name = "InputAsset";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("originalName", &T::originalName),
                                                 field("localPath", &T::localPath), field("mimeType", &T::mimeType),
                                                 field("sizeBytes", &T::sizeBytes), field("createdAt", &T::createdAt));
};
}  // namespace tavik::json
