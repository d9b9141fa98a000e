/*
 * Tests the embedded asset store and the mapping from request paths to files. TestStore compresses
 * test content with Brotli and builds an AssetStore whose table points into data the TestStore
 * keeps, so the TestStore must outlive what it built. serve_asset runs through a parameterised
 * table covering start-page fallback, the ".html" and "/index.html" fallbacks, content types,
 * percent-decoding and replacement of invalid UTF-8. Other tests cover a store without a start
 * page, corrupt entries, key derivation, damaged streams and duplicate keys. The last group
 * inspects the interface the build actually embeds.
 */
#include "platform/shell/asset_serving.hpp"
#include "platform/shell/asset_store.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::platform {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Compresses at quality 5 into a buffer sized by BrotliEncoderMaxCompressedSize, then shrinks it
// to the size the encoder reports back through size.
std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A store over data that the test owns; the table only points into it.
class TestStore {
 public:
  // Stores content compressed. add_raw stores bytes as given, so tests can plant streams that are
  // not valid Brotli.
  TestStore& add(std::string key, const std::vector<std::uint8_t>& content) {
    return add_raw(std::move(key), brotli(content));
  }
  TestStore& add(std::string key, std::string_view content) { return add(std::move(key), bytes_of(content)); }
  TestStore& add_raw(std::string key, std::vector<std::uint8_t> compressed) {
    keys_.push_back(std::move(key));
    data_.push_back(std::move(compressed));
    return *this;
  }
  // Refills entries_ on each call, each entry built from keys_ and data_ in place. entries_ and
  // icon_ are members, so the table's views stay valid while this TestStore lives.
  AssetStore build() {
    entries_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back(AssetEntry{keys_[i], data_[i]});
    }
    return AssetStore(AssetTable{entries_, icon_});
  }

 private:
  // Deques keep element addresses stable while entries are added.
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> data_;
  std::vector<AssetEntry> entries_;
  std::vector<std::uint8_t> icon_ = bytes_of("icon");
};

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// "/%zz.txt" is a real key so that an undecodable escape can be shown to stay literal. The U+FFFD
// keys are where the invalid-UTF-8 requests must land.
TestStore site() {
  TestStore s;
  s.add("/index.html", "<start page>")
      .add("/x.html", "<x page>")
      .add("/dir/index.html", "<dir page>")
      .add("/assets/index-a1b2c3d4.js", "shell script")
      .add("/assets/index-a1b2c3d4.css", "style sheet")
      .add("/assets/app-icon-a1b2c3d4.png", "png bytes")
      .add("/notes.txt", "notes")
      .add("/a b.js", "spaced")
      .add("/\xE4\xB8\xAD.js", "chinese name")
      .add("/%zz.txt", "literal percent")
      .add(std::string("/") + std::string(kFffd) + ".css", "one replacement")
      .add(std::string("/") + std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + ".css",
           "three replacements");
  return s;
}

struct ServeCase {
  std::string_view request;
  std::string_view key;
  std::string_view content_type;
};

class ServeTable : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeTable, ServesTheExpectedFile) {
  const ServeCase& c = GetParam();
  // source is kept in a local so the store built from it never outlives its data.
  TestStore source = site();
  const AssetStore store = source.build();

  const std::optional<ServedAsset> served = serve_asset(store, c.request);
  ASSERT_TRUE(served.has_value()) << "request " << c.request;
  EXPECT_EQ(served->key, c.key) << "request " << c.request;
  EXPECT_EQ(served->content_type, c.content_type) << "request " << c.request;
  // The body is compared with store.get of the expected key, so this checks which file was chosen
  // and that it was fully decompressed.
  EXPECT_EQ(served->body, store.get(c.key).value()) << "request " << c.request;
}

const std::string kOneFffdCss = std::string("/") + std::string(kFffd) + ".css";
const std::string kThreeFffdCss =
    std::string("/") + std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + ".css";

// Worked cases: "%E4%B8" is a cut-off three-byte sequence, one ill-formed part, so one U+FFFD.
// 0xED may not be followed by 0xA0, and 0xF0 not by 0x80, so in those requests each of the three
// bytes is its own part and gives its own U+FFFD. "%2F" decodes to '/' and then separates parts.
INSTANTIATE_TEST_SUITE_P(
    Rules, ServeTable,
    ::testing::Values(
        // The start page for the root and for paths that name no file.
        ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
        ServeCase{"//", "/index.html", "text/html"}, ServeCase{"/index.html", "/index.html", "text/html"},
        ServeCase{"/jobs", "/index.html", "text/html"}, ServeCase{"/jobs/", "/index.html", "text/html"},
        ServeCase{"/missing.png", "/index.html", "text/html"},
        // The ".html" and "/index.html" fallbacks, with or without a slash.
        ServeCase{"/x", "/x.html", "text/html"}, ServeCase{"/x/", "/x.html", "text/html"},
        ServeCase{"/dir", "/dir/index.html", "text/html"}, ServeCase{"/dir/", "/dir/index.html", "text/html"},
        // Content types by extension.
        ServeCase{"/assets/index-a1b2c3d4.js", "/assets/index-a1b2c3d4.js", "text/javascript"},
        ServeCase{"/assets/index-a1b2c3d4.css", "/assets/index-a1b2c3d4.css", "text/css"},
        ServeCase{"/assets/app-icon-a1b2c3d4.png", "/assets/app-icon-a1b2c3d4.png", "image/png"},
        ServeCase{"/notes.txt", "/notes.txt", "application/octet-stream"},
        // Percent-decoding, before the parts are joined into a key.
        ServeCase{"/a%20b.js", "/a b.js", "text/javascript"},
        ServeCase{"/%E4%B8%AD.js", "/\xE4\xB8\xAD.js", "text/javascript"},
        ServeCase{"/%e4%b8%ad.js", "/\xE4\xB8\xAD.js", "text/javascript"},
        ServeCase{"/assets%2Findex-a1b2c3d4.js", "/assets/index-a1b2c3d4.js", "text/javascript"},
        ServeCase{"/%zz.txt", "/%zz.txt", "application/octet-stream"},
        // Bytes that are not UTF-8: one U+FFFD per maximal ill-formed part.
        ServeCase{"/%FF.css", kOneFffdCss, "text/css"}, ServeCase{"/%E4%B8.css", kOneFffdCss, "text/css"},
        ServeCase{"/%C0.css", kOneFffdCss, "text/css"}, ServeCase{"/%ED%A0%80.css", kThreeFffdCss, "text/css"},
        ServeCase{"/%F0%80%80.css", kThreeFffdCss, "text/css"},
        // Empty and "." parts do not count.
        ServeCase{"/assets//index-a1b2c3d4.js", "/assets/index-a1b2c3d4.js", "text/javascript"},
        ServeCase{"/assets/./index-a1b2c3d4.js", "/assets/index-a1b2c3d4.js", "text/javascript"}));

// Without /index.html, every request that would fall back to the start page finds nothing, yet the
// ".html" fallback for "/x" still works.
TEST(AssetServing, WithoutIndexHtmlOnlyExistingFilesAreServed) {
  TestStore source;
  source.add("/x.html", "<x page>").add("/app.js", "script");
  const AssetStore store = source.build();

  for (std::string_view request : {"/", "", "/jobs", "/index.html", "/y"}) {
    EXPECT_FALSE(serve_asset(store, request).has_value()) << request;
  }
  const auto served = serve_asset(store, "/x");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/x.html");
  EXPECT_EQ(text_of(served->body), "<x page>");
}

// A key that exists but fails to decompress gives no answer at all rather than the start page. An
// unknown key still falls back, as /other.js shows.
TEST(AssetServing, CorruptEntryFailsThatRequestWithoutFallingBack) {
  TestStore source;
  source.add("/index.html", "<start page>").add_raw("/broken.js", bytes_of("definitely not brotli"));
  const AssetStore store = source.build();

  EXPECT_FALSE(serve_asset(store, "/broken.js").has_value());
  EXPECT_TRUE(serve_asset(store, "/other.js").has_value());
}

// Key derivation on its own: a relative path gains a leading '/', a backslash becomes '/', and a
// trailing slash is dropped after decoding. ".." is kept as text rather than resolved.
TEST(AssetServing, KeyForPath) {
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  for (const Case& c : {Case{"/", "/index.html"}, Case{"", "/index.html"}, Case{"/a%20b/", "/a b"}, Case{"a/b", "/a/b"},
                        Case{"/a\\b", "/a/b"}, Case{"/a/../b", "/a/../b"}}) {
    EXPECT_EQ(asset_key_for_path(c.request), c.key) << c.request;
  }
}

// Only the part after a dot counts as an extension. "/html" has none, and .json is not in the
// table, so both get octet-stream.
TEST(AssetServing, ContentTypeIgnoresCaseOfTheExtension) {
  EXPECT_EQ(content_type_for("/INDEX.HTML"), "text/html");
  EXPECT_EQ(content_type_for("/a.Js"), "text/javascript");
  EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/a.json"), "application/octet-stream");
}

TEST(AssetStore, GetDecompressesEveryCallAndMissesUnknownKeys) {
  // Larger than four times its compressed size, so the output buffer grows.
  std::vector<std::uint8_t> large(3 * 1024 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i) {
    // Values cycle through 0 to 12, a pattern Brotli shrinks far below a quarter of its size.
    large[i] = static_cast<std::uint8_t>((i * 7) % 13);
  }
  TestStore source;
  source.add("/large.bin", large).add("/empty", "").add("/a.txt", "alpha");
  const AssetStore store = source.build();

  EXPECT_EQ(store.get("/large.bin"), large);
  // A second get of the same key must give the same bytes, since each get decompresses again.
  EXPECT_EQ(store.get("/large.bin"), large);
  EXPECT_EQ(store.get("/empty"), std::vector<std::uint8_t>{});
  EXPECT_EQ(store.get("/a.txt"), bytes_of("alpha"));
  EXPECT_FALSE(store.get("/b.txt").has_value());
  // Lookups are exact: no leading slash is added and case is kept.
  EXPECT_FALSE(store.get("a.txt").has_value());
  EXPECT_TRUE(store.contains("/a.txt"));
  EXPECT_FALSE(store.contains("/A.txt"));
}

TEST(AssetStore, DamagedStreamsGiveNothing) {
  const std::vector<std::uint8_t> good = brotli(bytes_of("some file content"));
  // truncated loses its last two bytes, so the stream ends early. trailing has one extra byte
  // after a complete stream. Both must be refused, as must empty input.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x00);

  TestStore source;
  source.add_raw("/truncated", truncated).add_raw("/trailing", trailing).add_raw("/nothing", {}).add_raw("/good", good);
  const AssetStore store = source.build();

  EXPECT_FALSE(store.get("/truncated").has_value());
  EXPECT_FALSE(store.get("/trailing").has_value());
  EXPECT_FALSE(store.get("/nothing").has_value());
  EXPECT_EQ(store.get("/good"), bytes_of("some file content"));
}

TEST(AssetStore, KeysAreSortedAndTheFirstOfTwoEqualKeysWins) {
  TestStore source;
  // "/b" is added twice: keys() lists it once in sorted order, and get returns the content added
  // first.
  source.add("/b", "first b").add("/a", "a").add("/b", "second b");
  const AssetStore store = source.build();

  EXPECT_EQ(store.keys(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(store.get("/b"), bytes_of("first b"));
  EXPECT_EQ(text_of(std::vector<std::uint8_t>(store.window_icon_png().begin(), store.window_icon_png().end())), "icon");
}

// The embedded interface, as built from ui/ by the build.

std::string icon_key(const AssetStore& store) {
  std::vector<std::string> found;
  for (const std::string& key : store.keys()) {
    if (key.starts_with("/assets/app-icon-") && key.ends_with(".png")) {
      found.push_back(key);
    }
  }
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? std::string() : found.front();
}

// Reads four bytes from `at` as a big-endian unsigned integer, the byte order PNG uses for lengths
// and sizes. The caller must have checked that at + 4 does not exceed the size.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

TEST(EmbeddedAssets, WindowIconIsTheServedIconAnd512SquareRgba) {
  const AssetStore& store = embedded_assets();
  const std::string key = icon_key(store);
  ASSERT_FALSE(key.empty());

  const auto served = serve_asset(store, key);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, key);
  EXPECT_EQ(served->content_type, "image/png");

  const std::span<const std::uint8_t> icon = store.window_icon_png();
  ASSERT_EQ(served->body.size(), icon.size());
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), served->body.begin()));

  // 33 bytes is the 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC). Only
  // fields up to offset 25 are read.
  ASSERT_GE(icon.size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), icon.begin()));
  EXPECT_EQ(big_endian(icon, 8), 13u);  // IHDR length
  EXPECT_EQ(std::string(icon.begin() + 12, icon.begin() + 16), "IHDR");
  EXPECT_EQ(big_endian(icon, 16), 512u);  // width
  EXPECT_EQ(big_endian(icon, 20), 512u);  // height
  EXPECT_EQ(icon[24], 8);                 // bit depth
  EXPECT_EQ(icon[25], 6);                 // colour type: RGBA
}

TEST(EmbeddedAssets, StartPageReferencesOnlyFilesTheStoreHolds) {
  const AssetStore& store = embedded_assets();
  const auto page = serve_asset(store, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->key, "/index.html");
  const std::string html = text_of(page->body);
  EXPECT_NE(html.find("lang=\"zh-CN\""), std::string::npos);
  EXPECT_NE(html.find("tavik-oculo-theme"), std::string::npos);

  // Captures every src or href value that starts with /assets/ and runs to the closing quote;
  // group 1 is the path.
  const std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
  std::vector<std::string> referenced;
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
    referenced.push_back((*it)[1].str());
  }
  const std::vector<std::string> keys = store.keys();
  // The icon, the logo of the start-up screen, the shell script, the style sheet.
  EXPECT_GE(referenced.size(), 4u);
  for (const std::string& path : referenced) {
    EXPECT_TRUE(store.contains(path)) << path;
  }
  // The icon key must be among the referenced paths, which ties the served icon to the page that
  // uses it.
  EXPECT_NE(std::find(referenced.begin(), referenced.end(), icon_key(store)), referenced.end());
}

TEST(EmbeddedAssets, AssetNamesCarryAnEightCharacterContentHash) {
  // A name is a base, a dash, exactly eight letters, digits or underscores, then a js, css or png
  // extension. regex_match requires the whole key to fit.
  const std::regex hashed(R"(/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_]{8}\.(js|css|png))");
  const std::vector<std::string> keys = embedded_assets().keys();
  std::size_t assets = 0;
  bool about_view = false;
  bool brand_logo = false;
  for (const std::string& key : keys) {
    if (!key.starts_with("/assets/")) continue;
    ++assets;
    EXPECT_TRUE(std::regex_match(key, hashed)) << key;
    about_view = about_view || key.starts_with("/assets/AboutView-");
    brand_logo = brand_logo || key.starts_with("/assets/brand-logo-");
  }
  EXPECT_GE(assets, 5u);
  EXPECT_TRUE(about_view) << "the about view is not a chunk of its own";
  EXPECT_TRUE(brand_logo);
}

}  // namespace
}  // namespace tavik::platform
