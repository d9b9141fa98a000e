/*
 * Checks the interface files compiled into the shell and reached through embedded_assets(). The
 * key set must match thirteen expected path patterns, with exactly one key for each.
 * csp_script_hashes() must hold one Content-Security-Policy source value for each script, ordered
 * by the scripts' file names compared without case. Each hash is recomputed here with OpenSSL and
 * compared entry by entry with the store's list.
 */
#include "platform/shell/asset_store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::platform {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Builds a CSP hash source: the SHA-256 of the bytes, encoded in standard base64 with
// EVP_EncodeBlock and wrapped as 'sha256-…'. The 32-byte digest encodes to 44 characters with
// padding and no line breaks, and the 64-byte buffer holds those plus the terminating NUL that
// EVP_EncodeBlock writes.
std::string csp_hash(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  unsigned char encoded[64];
  const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

TEST(EmbeddedFileSet, HoldsExactlyTheThirteenInterfaceFiles) {
  // Any eight letters, digits or underscores may fill the variable part of a file name.
  const std::string hash = "[A-Za-z0-9_]{8}";
  const std::vector<std::string> patterns = {
      "/index\\.html",
      "/assets/index-" + hash + "\\.js",
      "/assets/index-" + hash + "\\.css",
      "/assets/CreateView-" + hash + "\\.js",
      "/assets/JobsView-" + hash + "\\.js",
      "/assets/GalleryView-" + hash + "\\.js",
      "/assets/SettingsView-" + hash + "\\.js",
      "/assets/AboutView-" + hash + "\\.js",
      "/assets/GenerationOutputPreview-" + hash + "\\.js",
      "/assets/format-" + hash + "\\.js",
      "/assets/app-icon-" + hash + "\\.png",
      "/assets/brand-logo-" + hash + "\\.png",
      "/assets/contact-" + hash + "\\.png",
  };
  const std::vector<std::string> keys = embedded_assets().keys();
  // Equal counts plus exactly one match per pattern means no key is left unmatched and none is
  // matched twice.
  ASSERT_EQ(keys.size(), patterns.size());
  for (const std::string& pattern : patterns) {
    const std::regex re(pattern);
    EXPECT_EQ(
        std::count_if(keys.begin(), keys.end(), [&](const std::string& key) { return std::regex_match(key, re); }), 1)
        << pattern;
  }
}

TEST(EmbeddedFileSet, CarriesTheHashOfEveryScriptInCaseInsensitiveNameOrder) {
  const AssetStore& store = embedded_assets();
  std::vector<std::string> scripts;
  for (const std::string& key : store.keys()) {
    if (key.ends_with(".js")) scripts.push_back(key);
  }
  // Only the part after the last '/' is compared, and it is lowered first. stable_sort keeps the
  // store's order for names that are equal without case.
  std::stable_sort(scripts.begin(), scripts.end(), [](const std::string& a, const std::string& b) {
    return lower(a.substr(a.rfind('/') + 1)) < lower(b.substr(b.rfind('/') + 1));
  });
  ASSERT_EQ(scripts.size(), 8u);
  // AboutView, CreateView, format, GalleryView, the output preview, index, JobsView, SettingsView.
  EXPECT_TRUE(scripts[2].starts_with("/assets/format-"));
  EXPECT_TRUE(scripts[4].starts_with("/assets/GenerationOutputPreview-"));
  EXPECT_TRUE(scripts[5].starts_with("/assets/index-"));

  const auto hashes = store.csp_script_hashes();
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto bytes = store.get(scripts[i]);
    ASSERT_TRUE(bytes.has_value()) << scripts[i];
    // 53 is 8 characters for the opening "'sha256-", 44 base64 characters of the 32-byte digest,
    // and 1 closing quote.
    EXPECT_EQ(hashes[i].size(), 53u);
    EXPECT_EQ(hashes[i], csp_hash(*bytes)) << scripts[i];
  }
}

}  // namespace
}  // namespace tavik::platform
