#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/image_generation_input.hpp"
#include "models/job_enumerations.hpp"
#include "models/video_generation_input.hpp"
#include "platform/json/json_value.hpp"

namespace tavik::services {

// Request bodies for the service, and lookups in its answers. The answers
// vary in shape, so the lookups search a whole answer depth-first instead of
// reading fixed paths; objects are visited in the byte order of their keys.

using KeyList = std::span<const std::string_view>;

// Where a non-success answer keeps its message, in order of preference.
inline constexpr std::array<std::string_view, 5> kErrorMessageKeys = {"message", "error", "error_message",
                                                                      "errorMessage", "detail"};

// One output found in an answer: an address or inline base64 image data.
struct OutputCandidate {
  std::optional<std::string> url;
  std::optional<std::string> b64_json;
  std::optional<std::string> mime_type;  // "image/png" for base64 data
  models::GenerationOutputType output_type = models::GenerationOutputType::Image;

  bool operator==(const OutputCandidate&) const = default;
};

// Adds key: trimmed text when the text is present and not blank.
void insert_optional_text(json::Value& object, std::string_view key, std::optional<std::string> text);
// Removes the blank entries; the others keep their order and their text.
void drop_blank_image_urls(std::vector<std::string>& urls);

json::Value build_image_request_body(models::ImageGenerationInput input);
json::Value build_video_request_body(models::VideoGenerationInput input);

// The first key of the object itself whose value is a non-blank string,
// trimmed.
std::optional<std::string> first_text_by_keys(const json::Value& object, KeyList keys);
std::optional<std::string> first_text_by_keys(const json::Value& object, std::initializer_list<std::string_view> keys);
// Depth-first: an object's own keys first, then its values in key order;
// arrays element by element.
std::optional<std::string> find_text_by_keys(const json::Value& value, KeyList keys);
std::optional<std::string> find_text_by_keys(const json::Value& value, std::initializer_list<std::string_view> keys);
// The same walk for JSON numbers (a numeric string does not count).
std::optional<double> find_number_by_keys(const json::Value& value, KeyList keys);
std::optional<double> find_number_by_keys(const json::Value& value, std::initializer_list<std::string_view> keys);

// "video" for a text holding a video extension anywhere, else "image" for an
// image extension, else the default.
models::GenerationOutputType infer_output_type(std::string_view text, models::GenerationOutputType fallback);

void collect_output_candidates(const json::Value& value, models::GenerationOutputType fallback,
                               std::vector<OutputCandidate>& out);
// Every candidate of the answer, the first of equal ones kept (same address
// and same base64 data).
std::vector<OutputCandidate> extract_remote_outputs(const json::Value& value, models::GenerationOutputType fallback);

// What an answer keeps in place of an inline text taken out of it.
using TakenTextStandIn = std::function<std::string(const std::string& taken)>;
// The candidates of extract_remote_outputs, each inline text moved out of
// the answer (never held twice) and replaced there by what `stand_in` makes
// of it.
std::vector<OutputCandidate> take_remote_outputs(json::Value& value, models::GenerationOutputType fallback,
                                                 const TakenTextStandIn& stand_in);

}  // namespace tavik::services
