/*
 * Checks setup_app on an AppHandle rooted in a temporary directory. The embedded icon goes to the
 * window labelled main and to no other, before the database file is created. An icon that fails
 * stops set-up before the app directory or any service exists. Without a main window, set-up still
 * builds the database and services. The startup recovery runs to its end after the handle that
 * started it is destroyed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app_setup.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/asset_store.hpp"
#include "services/gallery_service.hpp"
#include "services/job_recovery_service.hpp"
#include "services/job_service.hpp"
#include "support/held_workers.hpp"
#include "support/polling.hpp"
#include "support/temp_dir.hpp"

namespace tavik {
namespace {

class FakeWindow : public platform::AppWindow {
 public:
  FakeWindow(std::string label, Result<Unit, std::string> outcome) : label_(std::move(label)), outcome_(outcome) {}
  const std::string& label() const override { return label_; }
  // Records every image it is given and returns the outcome fixed at construction, so a test can
  // make setting the icon fail.
  Result<Unit, std::string> set_icon(std::span<const std::uint8_t> image) override {
    icons.emplace_back(image.begin(), image.end());
    return outcome_;
  }
  std::vector<std::vector<std::uint8_t>> icons;

 private:
  std::string label_;
  Result<Unit, std::string> outcome_;
};

class AppSetup : public ::testing::Test {
 protected:
  tavik::testing::TempDir temp;
  platform::Runtime runtime{1};
  // The app directory is a child of the temp dir and is only created by setup_app. Its existence
  // shows whether set-up reached the database.
  platform::AppHandle app{temp.path() / "app", runtime, nullptr};
};

TEST_F(AppSetup, GivesWindowMainTheEmbeddedIconBeforeTheDatabase) {
  auto other = std::make_shared<FakeWindow>("second", Unit{});
  auto main = std::make_shared<FakeWindow>("main", Unit{});
  app.add_window(other);
  app.add_window(main);
  ASSERT_TRUE(setup_app(app).ok());
  const auto icon = platform::embedded_assets().window_icon_png();
  ASSERT_EQ(main->icons.size(), 1u);
  // Byte-for-byte comparison with the embedded PNG.
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), main->icons[0].begin(), main->icons[0].end()));
  EXPECT_TRUE(other->icons.empty());
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "app" / "tavik.db"));
}

TEST_F(AppSetup, AnIconThatCannotBeSetEndsSetUpWithTheDatabaseUntouched) {
  app.add_window(std::make_shared<FakeWindow>("main", make_err(std::string("Unrecognized image file format"))));
  auto failed = setup_app(app);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Unrecognized image file format");
  // Not even the app directory exists, which shows the icon is set before anything is written.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "app"));
  EXPECT_FALSE(app.state().try_get<services::JobService>());
  EXPECT_FALSE(app.state().try_get<services::GalleryService>());
}

TEST_F(AppSetup, WithoutWindowMainStillPreparesTheDatabaseAndServices) {
  ASSERT_TRUE(setup_app(app).ok());
  EXPECT_TRUE(app.state().try_get<services::JobService>());
  EXPECT_TRUE(app.state().try_get<services::GalleryService>());
}

// Whoever ran set-up may let its handle go while the recovery it started has
// not even begun: the recovery runs on its own clone of the handle.
TEST(AppSetupRecovery, RunsToItsEndAfterTheHandleThatStartedItIsGone) {
  tavik::testing::TempDir temp;
  platform::Runtime runtime{1};
  // Per the comment above, the recovery must not have begun when the handle goes. held is released
  // only after app.reset().
  tavik::testing::HeldWorkers held(runtime);
  auto app = std::make_unique<platform::AppHandle>(temp.path() / "app", runtime, nullptr);
  ASSERT_TRUE(setup_app(*app).ok());
  const auto recovery = app->state().try_get<services::StartupRecovery>();
  ASSERT_TRUE(recovery);
  app.reset();
  held.release();
  // Polls the recovery object fetched before the reset, not the destroyed handle.
  EXPECT_TRUE(tavik::testing::eventually([&] { return recovery->finished(); }));
}

}  // namespace
}  // namespace tavik
