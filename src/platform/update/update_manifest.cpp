/*
 * Turns the text of an update manifest into an UpdateManifest for one target platform.
 * read_update_manifest parses the JSON and reads the version through parse_semantic_version, then
 * the optional notes and date. It then picks the package object, either a "platforms" entry or the
 * document itself, and reads its url and signature. The first problem found becomes the error
 * text. The anonymous helpers treat a JSON null like an absent key.
 */
#include "platform/update/update_manifest.hpp"

#include "platform/json/json_record.hpp"
#include "platform/text/ascii_text.hpp"

namespace tavik::platform::update {

namespace {

// Null or absent gives an empty optional; any other non-text value is an error rather than being
// ignored.
Result<std::optional<std::string>, std::string> optional_text(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_err("the update manifest's \"" + std::string(key) + "\" is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

// where is inserted after the key name, such as " for the platform x", so the error says which
// object lacked it; it is empty for top-level keys.
Result<std::string, std::string> required_text(const json::Value& object, const char* key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return make_err("the update manifest has no \"" + std::string(key) + "\"" + std::string(where));
  }
  if (!it->is_string()) {
    return make_err("the update manifest's \"" + std::string(key) + "\"" + std::string(where) + " is not a text");
  }
  return it->get<std::string>();
}

bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && ascii_lower(url.substr(0, kScheme.size())) == kScheme;
}

}  // namespace

// Uses SemanticVersion ordering, which ignores build identifiers, so 1.2.0+b2 offered over
// 1.2.0+b1 is not newer.
bool is_newer_release(const SemanticVersion& offered, const SemanticVersion& current) { return offered > current; }

Result<UpdateManifest, std::string> read_update_manifest(std::string_view json_text, std::string_view target) {
  Result<json::Value, json::Error> parsed = json::parse_text(json_text);
  if (!parsed) return make_err("the update manifest is not valid JSON: " + parsed.error().message());
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return make_err(std::string("the update manifest is not a JSON object"));

  UpdateManifest manifest;
  Result<std::string, std::string> version = required_text(doc, "version", "");
  if (!version) return make_err(std::move(version).error());
  Result<SemanticVersion, std::string> semver = parse_semantic_version(*version);
  if (!semver) return make_err("the update manifest's version is not valid: " + semver.error());
  // version_text keeps the text as written, build identifiers included, for the answer and the
  // signature's version check; version serves comparisons.
  manifest.version = std::move(semver).value();
  manifest.version_text = std::move(version).value();

  Result<std::optional<std::string>, std::string> notes = optional_text(doc, "notes");
  if (!notes) return make_err(std::move(notes).error());
  manifest.notes = std::move(notes).value();
  Result<std::optional<std::string>, std::string> pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return make_err(std::move(pub_date).error());
  manifest.pub_date = std::move(pub_date).value();

  // Defaults to the document itself; a non-null "platforms" replaces it with the target's entry,
  // and where then names the platform in later error texts.
  const json::Value* package = &doc;
  std::string where;
  if (const auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return make_err(std::string("the update manifest's \"platforms\" is not an object"));
    const auto entry = platforms->find(std::string(target));
    if (entry == platforms->end()) {
      return make_err("the update manifest lists no package for the platform " + std::string(target));
    }
    if (!entry->is_object()) {
      return make_err("the update manifest's entry for the platform " + std::string(target) + " is not an object");
    }
    package = &*entry;
    where = " for the platform " + std::string(target);
  }
  Result<std::string, std::string> url = required_text(*package, "url", where);
  if (!url) return make_err(std::move(url).error());
  Result<std::string, std::string> signature = required_text(*package, "signature", where);
  if (!signature) return make_err(std::move(signature).error());
  // Both texts are read before the address is checked, so a missing signature is reported ahead of
  // a non-HTTPS address.
  if (!is_https_address(*url)) return make_err(std::string("the update package must be served over HTTPS"));
  manifest.url = std::move(url).value();
  manifest.signature = std::move(signature).value();
  // The whole parsed document is copied, entries for other platforms included.
  manifest.raw = doc;
  return manifest;
}

}  // namespace tavik::platform::update
