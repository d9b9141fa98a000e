#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/asset_store.hpp"

namespace tavik::platform {

// What the shell answers to one request of the page for an interface file.
// No content security policy goes with it: the program configures none.
struct ServedAsset {
  std::vector<std::uint8_t> body;  // decompressed file bytes
  std::string content_type;
  std::string key;  // the store key that was served, e.g. "/index.html"
};

// Finds the file for `request_path` (the URL path, without query or
// fragment). The routes of the interface live in the address fragment, so any
// path that names no file is answered with the start page; nothing comes back
// only when the store has no index.html at all ("asset not found") or the
// chosen entry fails to decompress.
std::optional<ServedAsset> serve_asset(const AssetStore& store, std::string_view request_path);

// The store key that serve_asset would look up first for `request_path`
// (before the fallbacks), e.g. "/a b" for "/a%20b/"; "/index.html" for "/".
std::string asset_key_for_path(std::string_view request_path);

// The content type for a file name, chosen by its extension.
std::string_view content_type_for(std::string_view key);

}  // namespace tavik::platform
