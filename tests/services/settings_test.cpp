/*
 * Tests loading, upgrading, checking, saving and showing the settings, plus the get_settings
 * command that sits on top of them. Each fixture test works in its own app folder: `store` puts
 * raw text where the settings file lives, and then a service is called. `load_settings` may write
 * to that file, by creating the defaults or writing an upgrade back, so each test checks both the
 * returned record and the exact bytes left on disk. Tests marked TEST rather than TEST_F call pure
 * functions or the atomic writer directly, with no app folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/settings_commands.hpp"
#include "invoke_handler.hpp"
#include "models/service_defaults.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/shell/command_router.hpp"
#include "services/settings_file_store.hpp"
#include "services/settings_service.hpp"
#include "support/file_mode.hpp"
#include "support/settings_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using tavik::testing::file_mode;
using tavik::testing::read_file;
using tavik::testing::TempDir;
using tavik::testing::write_file;

namespace {

// The exact text a first load writes: two-space indentation, a null apiKey and schemaVersion 3. A
// save that fails after loading may also leave this text behind, because loading writes the
// defaults first.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"apiBaseUrl\": \"https://api.tavikai.example/v1\",\n"
    "  \"apiKey\": null,\n"
    "  \"defaultImageModel\": \"tavik-image-2.1-flash\",\n"
    "  \"defaultVideoModel\": \"tavik-video-v2.0\",\n"
    "  \"outputDir\": \"\",\n"
    "  \"pollingIntervalSeconds\": 30,\n"
    "  \"autoSyncLimitMinutes\": 0,\n"
    "  \"videoTaskCreateTimeoutSeconds\": 600,\n"
    "  \"autoDownload\": true,\n"
    "  \"saveRawParams\": true,\n"
    "  \"schemaVersion\": 3\n"
    "}";

class SettingsTest : public ::testing::Test, protected tavik::testing::SettingsApp {
 protected:
  // The folder is created here because these tests place the file before any load has had a chance
  // to make the folder.
  void store(const std::string& text) {
    std::filesystem::create_directories(app_dir);
    write_file(file, text);
  }

  // A record with the fields these tests treat as enough, lacking apiKey, the sync limit, the
  // creation timeout and the version. `extra` goes in before the closing brace, so it must start
  // with a comma, for example `,"schemaVersion":3`.
  static std::string body(const std::string& extra) {
    return R"({"apiBaseUrl":"https://h/v1","defaultImageModel":"i","defaultVideoModel":"v","outputDir":"",)"
           R"("pollingIntervalSeconds":30,"autoDownload":true,"saveRawParams":false)" +
           extra + "}";
  }

  static models::SaveSettingsInput valid_input() { return tavik::testing::valid_save_input("https://h/v1"); }
};

TEST_F(SettingsTest, FirstLoadWritesTheDefaultsOwnerOnly) {
  auto loaded = services::load_settings(app);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value(), models::default_settings());
  EXPECT_EQ(read_file(file), kDefaultFile);
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(file_mode(app_dir), 0700u);
  // Loading again reads the same record and leaves the file as it is.
  EXPECT_EQ(services::load_settings(app).value(), models::default_settings());
  EXPECT_EQ(read_file(file), kDefaultFile);
}

// A missing version or version 0 is treated like version 1: a limit of exactly 120 becomes 0 (121
// is kept), and a creation timeout of 0 or none becomes 600. Version 2 keeps its limit but still
// gets the timeout 600. Versions 3 and 7 are returned as found and not written back.
TEST_F(SettingsTest, UpgradeRulesByVersion) {
  struct Case {
    std::string extra;
    std::uint64_t limit;
    std::uint64_t timeout;
    std::uint32_t version;
    bool rewritten;
  };
  const Case cases[] = {
      {R"(,"autoSyncLimitMinutes":120,"videoTaskCreateTimeoutSeconds":0)", 0, 600, 3, true},
      {R"(,"autoSyncLimitMinutes":120,"videoTaskCreateTimeoutSeconds":0,"schemaVersion":0)", 0, 600, 3, true},
      {R"(,"autoSyncLimitMinutes":120,"videoTaskCreateTimeoutSeconds":0,"schemaVersion":2)", 120, 600, 3, true},
      {R"(,"autoSyncLimitMinutes":121,"schemaVersion":1)", 121, 600, 3, true},
      {R"(,"videoTaskCreateTimeoutSeconds":0,"schemaVersion":3)", 0, 0, 3, false},
      {R"(,"autoSyncLimitMinutes":120,"videoTaskCreateTimeoutSeconds":0,"schemaVersion":7)", 120, 0, 7, false},
      {"", 0, 600, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const std::string original = body(c.extra);
    store(original);
    auto loaded = services::load_settings(app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->autoSyncLimitMinutes, c.limit);
    EXPECT_EQ(loaded->videoTaskCreateTimeoutSeconds, c.timeout);
    EXPECT_EQ(loaded->schemaVersion, c.version);
    EXPECT_FALSE(loaded->apiKey.has_value());
    // The parsed file is compared rather than its text, so the layout of the write-back is not
    // pinned by this test.
    if (c.rewritten) {
      EXPECT_EQ(services::parse_settings_text(read_file(file)).value(), loaded.value());
    } else {
      EXPECT_EQ(read_file(file), original);
    }
  }
}

// The duplicate case arises because body() already holds pollingIntervalSeconds. A leading
// byte-order mark fails at column 1. Invalid UTF-8 is reported as a read failure, not a parse
// failure.
TEST_F(SettingsTest, UnreadableOrMalformedFiles) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"{}", "解析设置文件失败: missing field `apiBaseUrl` at line 1 column 2"},
      {body(R"(,"pollingIntervalSeconds":30.5)"), "解析设置文件失败: duplicate field `pollingIntervalSeconds`"},
      {R"({"apiBaseUrl":"u","defaultImageModel":"i","defaultVideoModel":"v","outputDir":"","pollingIntervalSeconds":30.5})",
       "解析设置文件失败: invalid type: floating point `30.5`, expected u64"},
      {R"({"apiBaseUrl":"u","defaultImageModel":"i","defaultVideoModel":"v","outputDir":"","pollingIntervalSeconds":-1})",
       "解析设置文件失败: invalid value: integer `-1`, expected u64"},
      {R"({"apiBaseUrl":"u","defaultImageModel":"i","defaultVideoModel":"v","outputDir":"","pollingIntervalSeconds":"30"})",
       "解析设置文件失败: invalid type: string \"30\", expected u64"},
      {"\xEF\xBB\xBF" + body(""), "解析设置文件失败: expected value at line 1 column 1"},
      {body("") + " x", "解析设置文件失败: trailing characters"},
      {"{\"apiBaseUrl\":\"\xff\"}", "读取设置文件失败: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    store(c.text);
    auto loaded = services::load_settings(app);
    ASSERT_FALSE(loaded.ok());
    // Only the prefix is compared, since some messages may carry more text after it.
    EXPECT_EQ(loaded.error().substr(0, c.message.size()), c.message);
    EXPECT_EQ(read_file(file), c.text);  // never overwritten
  }
}

// A folder or a link loop at the file's place is an error, never a reason to write the defaults
// over it.
TEST_F(SettingsTest, OnlyAMissingFileCountsAsFirstStart) {
  std::filesystem::create_directories(file);  // a folder where the file should be
  auto as_folder = services::load_settings(app);
  ASSERT_FALSE(as_folder.ok());
  EXPECT_EQ(as_folder.error().rfind("读取设置文件失败: ", 0), 0u) << as_folder.error();
  std::filesystem::remove(file);
  std::filesystem::create_symlink("settings.json", file);  // a loop: cannot be examined
  auto looped = services::load_settings(app);
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().rfind("读取设置文件失败: ", 0), 0u) << looped.error();
  EXPECT_TRUE(std::filesystem::is_symlink(file));
}

// Renaming onto a non-empty folder fails. Afterwards the single entry in temp is the target
// folder, so no temporary file is left. The second half checks that a replace swaps the content
// and leaves the file at mode 0600.
TEST(AtomicFile, FailedReplaceLeavesTargetAndNoTemporaryFile) {
  TempDir temp;
  const auto target = temp.path() / "t";
  std::filesystem::create_directories(target / "inside");  // rename over a non-empty folder fails
  auto r = platform::write_file_atomically(target, "data");
  EXPECT_FALSE(r.ok());
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(temp.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  const auto file = temp.path() / "f";
  ASSERT_TRUE(platform::write_file_atomically(file, "one").ok());
  ASSERT_TRUE(platform::write_file_atomically(file, "two").ok());
  EXPECT_EQ(read_file(file), "two");
  EXPECT_EQ(file_mode(file), 0600u);
}

// The first case breaks four rules at once but reports only the blank URL. This pins the order of
// checks: URL, interval, limit, timeout, then output folder. The ideographic space counts as
// blank. A limit of 0 is allowed, as is 5 to 1440. The timeout must be 60 to 3600, and the
// interval has no upper bound.
TEST_F(SettingsTest, PersistValidatesInOrderAndWritesNothingOnFailure) {
  struct Case {
    std::string base_url;
    std::uint64_t interval, limit, timeout;
    std::string output_dir;
    std::string message;  // "" = accepted
  };
  const Case cases[] = {
      {"   ", 1, 4, 59, "", "Tavik API Base URL 不能为空"},
      {"\u3000", 30, 0, 600, "", "Tavik API Base URL 不能为空"},
      {"u", 1, 4, 59, "", "视频轮询间隔不能小于 2 秒"},
      {"u", 2, 4, 59, "", "自动同步时限为 0（不限制）或在 5 到 1440 分钟之间"},
      {"u", 2, 1441, 60, "", "自动同步时限为 0（不限制）或在 5 到 1440 分钟之间"},
      {"u", 2, 5, 59, "", "视频创建请求超时必须在 60 到 3600 秒之间"},
      {"u", 2, 5, 3601, "", "视频创建请求超时必须在 60 到 3600 秒之间"},
      {"u", 2, 0, 60, "relative/out", "默认输出目录必须是绝对路径"},
      {"u", 100000, 1440, 3600, "", ""},
      {"u", 2, 5, 60, "/abs/out", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + c.base_url);
    // Each case starts without a folder, so any file found afterwards can only be the defaults
    // written by loading.
    std::filesystem::remove_all(app_dir);
    auto in = valid_input();
    in.apiBaseUrl = c.base_url;
    in.pollingIntervalSeconds = c.interval;
    in.autoSyncLimitMinutes = c.limit;
    in.videoTaskCreateTimeoutSeconds = c.timeout;
    in.outputDir = c.output_dir;
    auto r = services::persist_settings(app, in);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(services::load_settings(app)->pollingIntervalSeconds, c.interval);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.message);
      // Validation failures touch nothing; the output folder check comes after
      // loading, which may only have written the defaults.
      if (std::filesystem::exists(file)) {
        EXPECT_EQ(read_file(file), kDefaultFile);
      }
    }
  }
}

TEST_F(SettingsTest, PersistMergesTrimmedValuesAndKeepsTheStoredKey) {
  auto in = valid_input();
  in.apiBaseUrl = "  https://h/v1 /// ";
  in.apiKey = "  sk-1234567890  ";
  in.defaultImageModel = " img ";
  auto first = services::persist_settings(app, in);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->apiBaseUrl, "https://h/v1 ");
  EXPECT_TRUE(first->hasApiKey);
  EXPECT_EQ(first->apiKeyHint, "••••7890");
  EXPECT_EQ(first->defaultImageModel, "img");
  EXPECT_EQ(first->effectiveOutputDir, (app_dir / "output").string());
  EXPECT_EQ(services::load_settings(app)->apiKey, "sk-1234567890");
  EXPECT_EQ(read_file(file).find("sk-1234567890") != std::string::npos, true);
  EXPECT_EQ(file_mode(file), 0600u);

  // Saving with no key, or with a key of only whitespace, keeps the stored one. A URL made only of
  // slashes is cut down to "".
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    in.apiKey = key;
    in.apiBaseUrl = "////";
    auto again = services::persist_settings(app, in);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->apiBaseUrl, "");
    EXPECT_EQ(services::load_settings(app)->apiKey, "sk-1234567890");
  }
}

// A file that cannot be parsed is renamed to settings.json.unreadable-* with its bytes kept whole,
// and the save then starts from the defaults. That is why the key inside the broken text is not
// carried over and hasApiKey is false.
TEST_F(SettingsTest, PersistKeepsAnUnreadableFileAside) {
  const std::string broken = R"({"apiBaseUrl":"u","apiKey":"sk-secret-key")";  // cut short
  store(broken);
  auto r = services::persist_settings(app, valid_input());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->hasApiKey);
  EXPECT_EQ(services::load_settings(app)->schemaVersion, 3u);
  int kept = 0;
  for (auto& e : std::filesystem::directory_iterator(app_dir)) {
    if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) {
      ++kept;
      EXPECT_EQ(read_file(e.path()), broken);
    }
  }
  EXPECT_EQ(kept, 1);
}

// The hint uses the last four code points, not bytes, so the CJK key shows four whole characters.
// A key shorter than four is shown whole. Empty or blank keys, including the ideographic space,
// count as no key. effectiveOutputDir stays "" because no app folder is involved.
TEST(PublicSettings, KeyHintByCodePoints) {
  struct Case {
    std::optional<std::string> key;
    bool has;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"abcdefghij", true, "••••ghij"}, {"ab", true, "••••ab"},           {" 密钥一二三四五 ", true, "••••二三四五"},
      {"", false, std::nullopt},        {"\u3000 ", false, std::nullopt}, {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    models::SettingsFile s = models::default_settings();
    s.apiKey = c.key;
    const auto p = services::build_public_settings(s);
    EXPECT_EQ(p.hasApiKey, c.has);
    EXPECT_EQ(p.apiKeyHint, c.hint);
    EXPECT_EQ(p.effectiveOutputDir, "");
  }
}

TEST(ResolveBaseUrl, Cases) {
  struct Case {
    const char* requested;
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {
      {"", " https://s/v1/ ", "https://s/v1"},
      {"  ", "ftp://s//", "ftp://s"},
      {"https://r/v1//", "x", "https://r/v1"},
      {"HTTPS://r/v1", "x", "https://api.tavikai.example/v1"},
      {"ftp://r", "x", "https://api.tavikai.example/v1"},
      {"http://", "x", "http:"},
      {" http://r ", "x", "http://r"},
  };
  for (const auto& c : cases) EXPECT_EQ(services::resolve_base_url(c.requested, c.stored), c.expected) << c.requested;
}

// A file that will not load makes the whole fallback record come back. A valid file supplies its
// own interval of 30, not the fallback's 77.
TEST_F(SettingsTest, PollingSettingsFallBackWhenTheFileIsBroken) {
  store("not json");
  models::SettingsFile fallback = models::default_settings();
  fallback.pollingIntervalSeconds = 77;
  EXPECT_EQ(services::load_polling_settings(app, fallback), fallback);
  store(body(""));
  EXPECT_EQ(services::load_polling_settings(app, fallback).pollingIntervalSeconds, 30u);
}

// Converting to milliseconds clamps at the maximum instead of overflowing. 9223372036854775
// seconds times 1000 still fits in a signed 64-bit count, so it comes back exact.
TEST(SettingsDurations, Saturate) {
  models::SettingsFile s = models::default_settings();
  EXPECT_EQ(models::polling_interval(s), std::chrono::seconds(30));
  s.pollingIntervalSeconds = UINT64_MAX;
  s.autoSyncLimitMinutes = UINT64_MAX / 1000;
  s.videoTaskCreateTimeoutSeconds = 9223372036854775ull;
  EXPECT_EQ(models::polling_interval(s), std::chrono::milliseconds::max());
  EXPECT_EQ(models::auto_sync_limit(s), std::chrono::milliseconds::max());
  EXPECT_EQ(models::video_task_create_timeout(s).count(), 9223372036854775000);
}

// The command goes through the router, and its answer is captured before route_invocation returns.
// The JSON exposes hasApiKey and apiKeyHint but not the key itself.
TEST_F(SettingsTest, GetSettingsCommand) {
  platform::PluginCommands plugins;
  std::optional<platform::Answer> answer;
  platform::route_invocation(app, plugins, &invoke_handler,
                             platform::Invocation{"get_settings", json::Value::object(),
                                                  platform::Responder([&](platform::Answer a) { answer = a; })});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, platform::Answer::Kind::Json);
  EXPECT_EQ(answer->body,
            R"({"apiBaseUrl":"https://api.tavikai.example/v1","hasApiKey":false,"apiKeyHint":null,)"
            R"("defaultImageModel":"tavik-image-2.1-flash","defaultVideoModel":"tavik-video-v2.0","outputDir":"",)"
            R"("effectiveOutputDir":")" +
                (app_dir / "output").string() +
                R"(","pollingIntervalSeconds":30,"autoSyncLimitMinutes":0,"videoTaskCreateTimeoutSeconds":600,)"
                R"("autoDownload":true,"saveRawParams":true})");
  EXPECT_EQ(read_file(file), kDefaultFile);

  // A relative outputDir loads, but the command rejects it, with the message sent as a JSON
  // string.
  store(R"({"apiBaseUrl":"u","defaultImageModel":"i","defaultVideoModel":"v","outputDir":"rel",)"
        R"("pollingIntervalSeconds":30,"autoDownload":true,"saveRawParams":false})");
  answer.reset();
  platform::route_invocation(app, plugins, &invoke_handler,
                             platform::Invocation{"get_settings", json::Value::object(),
                                                  platform::Responder([&](platform::Answer a) { answer = a; })});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, platform::Answer::Kind::Rejected);
  EXPECT_EQ(answer->body, "\"默认输出目录必须是绝对路径\"");

  // A file cut short is rejected with the parse message, also quoted as a JSON string.
  store("{");
  answer.reset();
  platform::route_invocation(app, plugins, &invoke_handler,
                             platform::Invocation{"get_settings", json::Value::object(),
                                                  platform::Responder([&](platform::Answer a) { answer = a; })});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body.rfind("\"解析设置文件失败: ", 0), 0u) << answer->body;
}

}  // namespace
