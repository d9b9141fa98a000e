#include "services/tavik_api_payloads.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/json/json_cursor.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/unicode_trim.hpp"

namespace tavik::services {

namespace {

constexpr std::array<std::string_view, 7> kAddressKeys = {"url",      "image_url", "imageUrl", "video_url",
                                                          "videoUrl", "output",    "result"};
constexpr std::array<std::string_view, 3> kBase64Keys = {"b64_json", "b64Json", "base64"};
// Looked for in addresses folded to lower case. Folding only the ASCII letters
// finds exactly what full Unicode folding would: no other character folds into
// a sequence that could complete one of these (U+0130 becomes "i" plus a
// combining mark, and none ends in "i").
constexpr std::array<std::string_view, 3> kVideoExtensions = {".mp4", ".webm", ".mov"};
constexpr std::array<std::string_view, 5> kImageExtensions = {".png", ".jpg", ".jpeg", ".webp", ".gif"};

// Answers come from our own reader, which refuses deeper nesting; values
// built elsewhere are cut off at the same depth rather than walked without
// bound.
constexpr int kMaxWalkDepth = json::kMaxDepth + 1;

// The first match of `own` in the tree, depth first: an object's own match
// before any of its children's, children in order.
template <class Own>
auto find_first(const json::Value& value, const Own& own, int depth) -> decltype(own(value)) {
  if (depth > kMaxWalkDepth) return std::nullopt;
  if (value.is_object()) {
    if (auto found = own(value)) return found;
    for (const auto& [key, child] : value.items()) {
      (void)key;
      if (auto found = find_first(child, own, depth + 1)) return found;
    }
  } else if (value.is_array()) {
    for (const json::Value& child : value) {
      if (auto found = find_first(child, own, depth + 1)) return found;
    }
  }
  return std::nullopt;
}

void collect(const json::Value& value, models::GenerationOutputType fallback, std::vector<OutputCandidate>& out,
             int depth) {
  if (depth > kMaxWalkDepth) return;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const std::string lower = platform::ascii_lower(text);
    const bool absolute = lower.starts_with("http://") || lower.starts_with("https://");
    if (absolute &&
        (platform::contains_any(lower, kVideoExtensions) || platform::contains_any(lower, kImageExtensions))) {
      out.push_back(OutputCandidate{text, std::nullopt, std::nullopt, infer_output_type(text, fallback)});
    }
    return;
  }
  if (value.is_object()) {
    if (auto address = first_text_by_keys(value, kAddressKeys)) {
      const models::GenerationOutputType type = infer_output_type(*address, fallback);
      out.push_back(OutputCandidate{std::move(address), std::nullopt, std::nullopt, type});
    }
    if (auto data = first_text_by_keys(value, kBase64Keys)) {
      out.push_back(OutputCandidate{std::nullopt, std::move(data), std::string("image/png"), fallback});
    }
    for (const auto& [key, child] : value.items()) {
      (void)key;
      collect(child, fallback, out, depth + 1);
    }
    return;
  }
  if (value.is_array()) {
    for (const json::Value& child : value) collect(child, fallback, out, depth + 1);
  }
}

}  // namespace

void insert_optional_text(json::Value& object, std::string_view key, std::optional<std::string> text) {
  if (!text) return;
  const std::string_view trimmed = platform::trim_unicode_whitespace(*text);
  if (trimmed.empty()) return;
  object[std::string(key)] = std::string(trimmed);
}

void drop_blank_image_urls(std::vector<std::string>& urls) {
  std::erase_if(urls, [](const std::string& url) { return platform::is_blank_unicode(url); });
}

json::Value build_image_request_body(models::ImageGenerationInput input) {
  json::Value body = json::Value::object();
  insert_optional_text(body, "model", std::move(input.model));
  insert_optional_text(body, "prompt", std::move(input.prompt));
  insert_optional_text(body, "size", std::move(input.size));
  insert_optional_text(body, "negative_prompt", std::move(input.negativePrompt));

  std::vector<std::string> images = std::move(input.images);
  if (input.image && !platform::is_blank_unicode(*input.image)) {
    std::string single(platform::trim_unicode_whitespace(*input.image));
    if (std::find(images.begin(), images.end(), single) == images.end()) {
      images.insert(images.begin(), std::move(single));
    }
  }
  drop_blank_image_urls(images);
  if (!images.empty()) {
    body["tags"] = json::Value::array({"img2img"});
    json::Value extra = json::Value::object();
    json::Value list = json::Value::array();
    for (std::string& image : images) list.push_back(std::move(image));
    extra["image"] = std::move(list);
    extra["response_format"] = "url";
    body["extra_body"] = std::move(extra);
  }
  if (input.n) body["n"] = static_cast<std::uint64_t>(*input.n);
  if (input.seed) body["seed"] = static_cast<std::int64_t>(*input.seed);
  return body;
}

json::Value build_video_request_body(models::VideoGenerationInput input) {
  json::Value body = json::Value::object();
  insert_optional_text(body, "model", std::move(input.model));
  insert_optional_text(body, "prompt", std::move(input.prompt));
  insert_optional_text(body, "image", std::move(input.image));
  insert_optional_text(body, "negative_prompt", std::move(input.negativePrompt));
  if (input.width) body["width"] = static_cast<std::uint64_t>(*input.width);
  if (input.height) body["height"] = static_cast<std::uint64_t>(*input.height);
  if (input.numFrames) body["num_frames"] = static_cast<std::uint64_t>(*input.numFrames);
  if (input.frameRate) body["frame_rate"] = static_cast<std::uint64_t>(*input.frameRate);
  if (input.seed) body["seed"] = static_cast<std::int64_t>(*input.seed);
  return body;
}

std::optional<std::string> first_text_by_keys(const json::Value& object, KeyList keys) {
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    const std::string_view trimmed = platform::trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> first_text_by_keys(const json::Value& object, std::initializer_list<std::string_view> keys) {
  return first_text_by_keys(object, KeyList(keys.begin(), keys.size()));
}

std::optional<std::string> find_text_by_keys(const json::Value& value, KeyList keys) {
  return find_first(
      value, [&](const json::Value& object) { return first_text_by_keys(object, keys); }, 0);
}

std::optional<std::string> find_text_by_keys(const json::Value& value, std::initializer_list<std::string_view> keys) {
  return find_text_by_keys(value, KeyList(keys.begin(), keys.size()));
}

std::optional<double> find_number_by_keys(const json::Value& value, KeyList keys) {
  const auto own = [&](const json::Value& object) -> std::optional<double> {
    for (std::string_view key : keys) {
      auto it = object.find(key);
      if (it != object.end() && it->is_number()) return it->get<double>();
    }
    return std::nullopt;
  };
  return find_first(value, own, 0);
}

std::optional<double> find_number_by_keys(const json::Value& value, std::initializer_list<std::string_view> keys) {
  return find_number_by_keys(value, KeyList(keys.begin(), keys.size()));
}

models::GenerationOutputType infer_output_type(std::string_view text, models::GenerationOutputType fallback) {
  const std::string lower = platform::ascii_lower(text);
  if (platform::contains_any(lower, kVideoExtensions)) return models::GenerationOutputType::Video;
  if (platform::contains_any(lower, kImageExtensions)) return models::GenerationOutputType::Image;
  return fallback;
}

void collect_output_candidates(const json::Value& value, models::GenerationOutputType fallback,
                               std::vector<OutputCandidate>& out) {
  collect(value, fallback, out, 0);
}

std::vector<OutputCandidate> extract_remote_outputs(const json::Value& value, models::GenerationOutputType fallback) {
  std::vector<OutputCandidate> all;
  collect_output_candidates(value, fallback, all);
  std::vector<OutputCandidate> kept;
  std::set<std::pair<std::optional<std::string>, std::optional<std::string>>> seen;
  for (OutputCandidate& candidate : all) {
    if (seen.emplace(candidate.url, candidate.b64_json).second) kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace tavik::services
