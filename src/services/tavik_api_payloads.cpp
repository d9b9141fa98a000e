#include "services/tavik_api_payloads.hpp"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "platform/json/json_cursor.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/unicode_trim.hpp"

namespace tavik::services {

namespace {

// Tried in this order on each object, so "url" wins over "image_url" when both hold non-blank
// text.
constexpr std::array<std::string_view, 7> kAddressKeys = {"url",      "image_url", "imageUrl", "video_url",
                                                          "videoUrl", "output",    "result"};
// A candidate built from these keys is labelled image/png and given the caller's fallback type,
// whatever the data holds.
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
  // The root is depth 0; anything nested beyond kMaxWalkDepth is skipped silently, neither matched
  // nor walked.
  if (depth > kMaxWalkDepth) return std::nullopt;
  if (value.is_object()) {
    // An object's own keys are tried before any child, and its children are visited in the order
    // items() yields them.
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

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// The first key of the object whose value is a non-blank string, moved out
// trimmed; the answer keeps what `stand_in` makes of it in its place.
std::optional<std::string> take_first_text_by_keys(json::Value& object, KeyList keys,
                                                   const TakenTextStandIn& stand_in) {
  for (std::string_view key : keys) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    std::string& text = it->get_ref<std::string&>();
    const std::string_view trimmed = platform::trim_unicode_whitespace(text);
    if (trimmed.empty()) continue;
    // When trimming removed nothing the string is moved out of the answer, avoiding a copy of what
    // may be megabytes; otherwise only the trimmed part is copied.
    std::string taken = trimmed.size() == text.size() ? std::move(text) : std::string(trimmed);
    *it = json::Value(stand_in(taken));
    return taken;
  }
  return std::nullopt;
}

// Walks a const answer (its texts copied into the candidates) or, given
// `stand_in`, a mutable one (inline data moved out of it).
template <class V>
void collect(V& value, models::GenerationOutputType fallback, std::vector<OutputCandidate>& out, int depth,
             const TakenTextStandIn* stand_in) {
  if (depth > kMaxWalkDepth) return;
  if (value.is_string()) {
    const std::string& text = value.template get_ref<const std::string&>();
    // Only an address is folded to look for its extension: an inline
    // picture's text may run to megabytes.
    if (!starts_with_ascii_nocase(text, "http://") && !starts_with_ascii_nocase(text, "https://")) return;
    const std::string lower = platform::ascii_lower(text);
    if (platform::contains_any(lower, kVideoExtensions) || platform::contains_any(lower, kImageExtensions)) {
      out.push_back(OutputCandidate{text, std::nullopt, std::nullopt, infer_output_type(text, fallback)});
    }
    return;
  }
  if (value.is_object()) {
    // A value under an address key needs neither an extension nor a prefix, so {"url":"abc"}
    // yields a candidate of the fallback type. The object's strings are then visited again as
    // children, so an address found both ways is listed twice until first_of_equal_candidates
    // drops the repeat.
    if (auto address = first_text_by_keys(value, kAddressKeys)) {
      const models::GenerationOutputType type = infer_output_type(*address, fallback);
      out.push_back(OutputCandidate{std::move(address), std::nullopt, std::nullopt, type});
    }
    std::optional<std::string> data;
    // A const walk can only copy the data, and a mutable walk without stand_in copies too, so data
    // is moved out only when take_remote_outputs supplies stand_in.
    if constexpr (std::is_const_v<V>) {
      data = first_text_by_keys(value, kBase64Keys);
    } else {
      data = stand_in ? take_first_text_by_keys(value, kBase64Keys, *stand_in) : first_text_by_keys(value, kBase64Keys);
    }
    if (data) out.push_back(OutputCandidate{std::nullopt, std::move(data), std::string("image/png"), fallback});
    // Children come after the object's own candidates, so each object's address and data precede
    // those of anything nested in it.
    for (auto& [key, child] : value.items()) {
      (void)key;
      collect(child, fallback, out, depth + 1, stand_in);
    }
    return;
  }
  if (value.is_array()) {
    for (auto& child : value) collect(child, fallback, out, depth + 1, stand_in);
  }
}

// The first of equal candidates (same address and same data), compared where
// they lie rather than copied into a set.
std::vector<OutputCandidate> first_of_equal_candidates(std::vector<OutputCandidate> all) {
  using Key = std::pair<std::optional<std::string_view>, std::optional<std::string_view>>;
  std::set<Key> seen;
  std::vector<bool> keep(all.size(), false);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const OutputCandidate& candidate = all[i];
    Key key{candidate.url ? std::optional<std::string_view>(*candidate.url) : std::nullopt,
            candidate.b64_json ? std::optional<std::string_view>(*candidate.b64_json) : std::nullopt};
    // insert reports false for a key already present, so only the first of each address-and-data
    // pair survives; type and MIME type are not compared.
    keep[i] = seen.insert(key).second;
  }
  // seen holds views into the candidates' strings, so it is cleared before those strings are moved
  // out below.
  seen.clear();
  std::vector<OutputCandidate> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(all[i]));
  }
  return kept;
}

}  // namespace

void insert_optional_text(json::Value& object, std::string_view key, std::optional<std::string> text) {
  // Absent or blank text adds nothing; otherwise the trimmed text is stored, replacing any value
  // already under the key.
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
  // The single image is trimmed and put first unless an equal entry already exists; list entries
  // are compared untrimmed, so " a" and "a" are both kept.
  if (input.image && !platform::is_blank_unicode(*input.image)) {
    std::string single(platform::trim_unicode_whitespace(*input.image));
    if (std::find(images.begin(), images.end(), single) == images.end()) {
      images.insert(images.begin(), std::move(single));
    }
  }
  drop_blank_image_urls(images);
  // Only a request with at least one non-blank image becomes image-to-image, with the images and
  // response_format "url" under extra_body.
  if (!images.empty()) {
    body["tags"] = json::Value::array({"img2img"});
    json::Value extra = json::Value::object();
    json::Value list = json::Value::array();
    for (std::string& image : images) list.push_back(std::move(image));
    extra["image"] = std::move(list);
    extra["response_format"] = "url";
    body["extra_body"] = std::move(extra);
  }
  // n and seed are written only when given, n as unsigned and seed as signed.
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
  // Each number is written only when present, so an absent width leaves the key out entirely.
  if (input.width) body["width"] = static_cast<std::uint64_t>(*input.width);
  if (input.height) body["height"] = static_cast<std::uint64_t>(*input.height);
  if (input.numFrames) body["num_frames"] = static_cast<std::uint64_t>(*input.numFrames);
  if (input.frameRate) body["frame_rate"] = static_cast<std::uint64_t>(*input.frameRate);
  if (input.seed) body["seed"] = static_cast<std::int64_t>(*input.seed);
  return body;
}

std::optional<std::string> first_text_by_keys(const json::Value& object, KeyList keys) {
  // Keys are tried in list order, and a non-string or blank value is passed over; with
  // kAddressKeys, {"url":"  ","image_url":" a "} gives "a", and a non-object gives nullopt.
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
  // The first object in depth-first order holding any key wins, so with keys {"message","error"}
  // the body {"error":"x","detail":{"message":"y"}} gives "x".
  return find_first(
      value, [&](const json::Value& object) { return first_text_by_keys(object, keys); }, 0);
}

std::optional<std::string> find_text_by_keys(const json::Value& value, std::initializer_list<std::string_view> keys) {
  return find_text_by_keys(value, KeyList(keys.begin(), keys.size()));
}

std::optional<double> find_number_by_keys(const json::Value& value, KeyList keys) {
  // Only JSON numbers count, so a numeric string such as "12" is passed over; values are read as
  // double, so very large integers may lose precision.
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
  // A null stand_in means nothing is moved, and candidates are appended to `out` with repeats
  // kept, unlike extract_remote_outputs.
  collect(value, fallback, out, 0, nullptr);
}

std::vector<OutputCandidate> extract_remote_outputs(const json::Value& value, models::GenerationOutputType fallback) {
  std::vector<OutputCandidate> all;
  collect_output_candidates(value, fallback, all);
  return first_of_equal_candidates(std::move(all));
}

std::vector<OutputCandidate> take_remote_outputs(json::Value& value, models::GenerationOutputType fallback,
                                                 const TakenTextStandIn& stand_in) {
  std::vector<OutputCandidate> all;
  // The answer is changed in place: each object's first non-blank base64 text is replaced by what
  // stand_in returns.
  collect(value, fallback, all, 0, &stand_in);
  return first_of_equal_candidates(std::move(all));
}

}  // namespace tavik::services
