/*
 * Checks how build_generation_context and build_download_context turn settings and an app handle
 * into a context or an error: which check refuses first, when a relative output folder is refused,
 * how the output root is chosen and how a missing data folder is reported. It also checks the job
 * that new_job_for_remote_task makes from a built context. The fixture owns a temporary folder, a
 * one-thread runtime and an app handle rooted at "app" inside that folder. The handle is declared
 * last because members start in declaration order and it takes the path and runtime of the two
 * above it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/generation_context.hpp"
#include "services/job_construction.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;

namespace {

class GenerationContextTest : public ::testing::Test {
 protected:
  // Starts from default_settings with a fixed base URL, so each test changes only what it names.
  // An empty key leaves the default key in place, and the first test expects that to count as
  // missing.
  models::SettingsFile settings(std::string key, std::string output_dir, bool auto_download) {
    models::SettingsFile s = models::default_settings();
    s.apiBaseUrl = "https://api.example.test/v1";
    if (!key.empty()) s.apiKey = key;
    s.outputDir = std::move(output_dir);
    s.autoDownload = auto_download;
    return s;
  }

  tavik::testing::TempDir temp_;
  platform::Runtime runtime_{1};
  platform::AppHandle app_{temp_.path() / "app", runtime_, nullptr};
};

// Both settings here also hold a relative output folder with download on, which on its own is
// refused as invalid_settings. Getting the key and URL errors instead shows the client is checked
// first.
TEST_F(GenerationContextTest, ClientComesBeforeTheOutputFolder) {
  auto built = services::build_generation_context(app_, settings("", "relative/out", true));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code, "missing_api_key");

  auto s = settings("sk", "relative/out", true);
  s.apiBaseUrl = "ftp://x";
  built = services::build_generation_context(app_, s);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code, "invalid_base_url");
}

// The same relative folder passes once download is off: the context then has no download part, and
// its input folder still sits under the app data folder.
TEST_F(GenerationContextTest, RelativeOutputFolderRefusesOnlyWithAutomaticDownload) {
  auto refused = services::build_generation_context(app_, settings("sk", "relative/out", true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_settings");
  EXPECT_EQ(refused.error().message, "默认输出目录必须是绝对路径");
  EXPECT_FALSE(refused.error().detail);

  auto without_download = services::build_generation_context(app_, settings("sk", "relative/out", false));
  ASSERT_TRUE(without_download) << without_download.error().message;
  EXPECT_FALSE(without_download->download);
  EXPECT_EQ(without_download->input_dir, temp_.path() / "app" / "input" / "images");
  EXPECT_EQ(without_download->default_video_model, "tavik-video-v2.0");
}

// The blank setting is an ASCII space plus an ideographic space, and it falls back to "output"
// under the data folder without creating it. The download context is built here with no API key
// and trims the configured path.
TEST_F(GenerationContextTest, OutputRootIsTheSettingOrTheDefaultFolder) {
  auto blank = services::build_generation_context(app_, settings("sk", " \u3000", true));
  ASSERT_TRUE(blank) << blank.error().message;
  ASSERT_TRUE(blank->download);
  EXPECT_EQ(blank->download->output_root, temp_.path() / "app" / "output");
  EXPECT_EQ(blank->download->client.options().max_redirects, 10u);
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "app" / "output"));

  auto configured = services::build_download_context(app_, settings("", " /srv/out ", true));
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->output_root, std::filesystem::path("/srv/out"));
}

// The handle holds an error in place of a data folder. The generation context fails with the same
// message even with download off, because its input folder is also found under that data folder.
TEST_F(GenerationContextTest, MissingDataFolderIsAFileSystemError) {
  platform::AppHandle homeless{make_err(std::string("no home")), runtime_, nullptr};
  auto built = services::build_download_context(homeless, settings("sk", "", true));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code, "file_system_error");
  EXPECT_EQ(built.error().message, "获取应用数据目录失败: no home");
  auto context = services::build_generation_context(homeless, settings("sk", "", false));
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().message, "获取应用数据目录失败: no home");
}

// The remote task id is trimmed, and the one timestamp given fills both createdAt and updatedAt.
TEST_F(GenerationContextTest, RemoteTaskJobIsPausedWithTheDefaultModel) {
  auto context = services::build_generation_context(app_, settings("sk", "", false));
  ASSERT_TRUE(context);
  const auto job = services::new_job_for_remote_task(*context, "  task_9 \t", "2025-03-01T08:15:30+00:00");
  EXPECT_EQ(job.tavikTaskId, "task_9");
  EXPECT_EQ(job.mode, models::GenerationMode::TextToVideo);
  EXPECT_EQ(job.model, "tavik-video-v2.0");
  EXPECT_EQ(job.status, models::GenerationStatus::Running);
  EXPECT_EQ(job.syncStatus, models::VideoSyncStatus::Paused);
  EXPECT_EQ(job.syncMessage, "该任务尚未开启自动同步");
  EXPECT_EQ(job.createdAt, "2025-03-01T08:15:30+00:00");
  EXPECT_EQ(job.updatedAt, job.createdAt);
  EXPECT_FALSE(job.progress);
  EXPECT_EQ(job.input.prompt, "");
}

}  // namespace
