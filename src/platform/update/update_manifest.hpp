#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_value.hpp"
#include "platform/result.hpp"
#include "platform/update/semantic_version.hpp"

namespace tavik::platform::update {

// The release that an update manifest offers to one platform.
struct UpdateManifest {
  SemanticVersion version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The package's HTTPS address and the base64 of its .minisig file.
  std::string url;
  std::string signature;
  // The whole document, as the check hands it on.
  json::Value raw;
};

// Reads a manifest: "version" (strict semantic version) is required, "notes"
// and "pub_date" are optional, and the package comes from "platforms"[target]
// or, when there is no "platforms", from the top-level "url" and "signature".
// A "platforms" object without the target is an error, not a missing update:
// the release exists, but this build cannot take it.
Result<UpdateManifest, std::string> read_update_manifest(std::string_view json_text, std::string_view target);

// Only a strictly newer version is an update.
bool is_newer_release(const SemanticVersion& offered, const SemanticVersion& current);

}  // namespace tavik::platform::update
