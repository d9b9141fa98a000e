#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik::platform {

// One embedded interface file: its path below the interface folder, starting
// with "/" and using "/" between parts ("/assets/index-1a2b3c4d.js"), and the
// file's bytes compressed with Brotli.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

// A table of embedded files plus the uncompressed application icon that the
// window needs before any decompression is set up. The table does not own the
// bytes: they must outlive every store built on it (the generated table is
// static data).
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::uint8_t> window_icon_png;
  // Content-security hashes of the script files ("'sha256-<base64>'"), one
  // per script in the order of their file names compared without regard to
  // case. No policy is configured, so they only travel with the files.
  std::span<const std::string_view> script_hashes = {};
};

// Read-only access to the interface files. Each lookup decompresses afresh and
// nothing decompressed is kept, so the interface costs the process only its
// compressed size. Safe to use from several threads at once.
class AssetStore {
 public:
  // Builds the key index. When a key occurs twice the first entry wins.
  explicit AssetStore(AssetTable table);

  bool contains(std::string_view key) const;

  // The decompressed bytes of the file under `key`; nothing when there is no
  // such key or its data is not a complete, valid Brotli stream.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every key, in byte order.
  std::vector<std::string> keys() const;

  // The application icon (a PNG), byte for byte the file that get() yields
  // for its /assets/app-icon-<hash>.png key.
  std::span<const std::uint8_t> window_icon_png() const;

  // The script hashes that a content security policy of any page would list;
  // there are no page-specific ones.
  std::span<const std::string_view> csp_script_hashes() const;

 private:
  AssetTable table_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The table compiled from the interface build (defined in generated code).
AssetTable embedded_asset_table() noexcept;

// The store over embedded_asset_table(), built on first use.
const AssetStore& embedded_assets();

}  // namespace tavik::platform
