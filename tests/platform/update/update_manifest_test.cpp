#include <gtest/gtest.h>

#include "platform/update/update_manifest.hpp"

namespace tavik::platform::update {
namespace {

constexpr std::string_view kTarget = "linux-x86_64";

TEST(UpdateManifest, ReadsThePackageForThisPlatformOrTheTopLevelOne) {
  const auto by_platform = read_update_manifest(
      R"({"version":"0.2.11","notes":"修复\n改进","pub_date":"2026-12-01T08:00:00Z",
          "platforms":{"windows-x86_64":{"url":"https://h/w.exe","signature":"w"},
                       "linux-x86_64":{"url":"https://h/l","signature":"c2ln"}}})",
      kTarget);
  ASSERT_TRUE(by_platform.ok()) << by_platform.error();
  EXPECT_EQ(by_platform->version_text, "0.2.11");
  EXPECT_EQ(by_platform->notes, "修复\n改进");
  EXPECT_EQ(by_platform->pub_date, "2026-12-01T08:00:00Z");
  EXPECT_EQ(by_platform->url, "https://h/l");
  EXPECT_EQ(by_platform->signature, "c2ln");
  EXPECT_EQ(by_platform->raw["platforms"].size(), 2u);

  const auto top_level = read_update_manifest(R"({"version":"1.0.0","url":"HTTPS://h/p","signature":"s"})", kTarget);
  ASSERT_TRUE(top_level.ok()) << top_level.error();
  EXPECT_EQ(top_level->url, "HTTPS://h/p");
  EXPECT_FALSE(top_level->notes);
  EXPECT_FALSE(top_level->pub_date);
}

TEST(UpdateManifest, RefusesWhatCannotBeInstalled) {
  struct Case {
    const char* manifest;
    const char* error;
  };
  const Case cases[] = {
      {R"({"url":"https://h/p","signature":"s"})", "the update manifest has no \"version\""},
      {R"({"version":2,"url":"https://h/p","signature":"s"})", "the update manifest's \"version\" is not a text"},
      {R"({"version":"v0.2.11","url":"https://h/p","signature":"s"})",
       "the update manifest's version is not valid: invalid semantic version \"v0.2.11\""},
      {R"({"version":"0.2.11","platforms":{"windows-x86_64":{"url":"https://h/p","signature":"s"}}})",
       "the update manifest lists no package for the platform linux-x86_64"},
      {R"({"version":"0.2.11","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       "the update manifest has no \"signature\" for the platform linux-x86_64"},
      {R"({"version":"0.2.11","platforms":[]})", "the update manifest's \"platforms\" is not an object"},
      {R"({"version":"0.2.11","signature":"s"})", "the update manifest has no \"url\""},
      {R"({"version":"0.2.11","url":"http://h/p","signature":"s"})", "the update package must be served over HTTPS"},
      {R"({"version":"0.2.11","url":"https://h/p","signature":"s","notes":5})",
       "the update manifest's \"notes\" is not a text"},
      {R"([])", "the update manifest is not a JSON object"},
  };
  for (const Case& c : cases) {
    const auto read = read_update_manifest(c.manifest, kTarget);
    ASSERT_FALSE(read.ok()) << c.manifest;
    EXPECT_EQ(read.error(), c.error) << c.manifest;
  }
  const auto not_json = read_update_manifest("<html>", kTarget);
  ASSERT_FALSE(not_json.ok());
  EXPECT_TRUE(not_json.error().starts_with("the update manifest is not valid JSON: ")) << not_json.error();
}

TEST(UpdateManifest, OffersOnlyAStrictlyNewerVersion) {
  const SemanticVersion current = parse_semantic_version("0.2.10").value();
  EXPECT_TRUE(is_newer_release(parse_semantic_version("0.2.11").value(), current));
  EXPECT_TRUE(is_newer_release(parse_semantic_version("0.10.0").value(), current));
  EXPECT_FALSE(is_newer_release(parse_semantic_version("0.2.10").value(), current));
  EXPECT_FALSE(is_newer_release(parse_semantic_version("0.2.9").value(), current));
  EXPECT_FALSE(is_newer_release(parse_semantic_version("0.2.10+rebuild").value(), current));
  EXPECT_FALSE(
      is_newer_release(parse_semantic_version("0.2.11-rc.1").value(), parse_semantic_version("0.2.11").value()));
}

}  // namespace
}  // namespace tavik::platform::update
