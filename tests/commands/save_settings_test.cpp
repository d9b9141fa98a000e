/*
 * Checks save_settings against the settings services fixture: its validation, its effect on the
 * polling loops' change notification and on the network monitor. A refused save stores no file,
 * wakes no waiter and leaves the monitor untouched. A stored save wakes each loop that is already
 * waiting and keeps nothing for later waiters. The monitor then runs with the trimmed saved
 * values, keeps the stored key when the save gives none, and is stopped when there is no key
 * anywhere.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/settings_commands.hpp"
#include "platform/async/notification.hpp"
#include "services/settings_file_store.hpp"
#include "support/polling.hpp"
#include "support/settings_services_app.hpp"

namespace tavik::commands {
namespace {

using namespace std::chrono_literals;
namespace support = tavik::testing;

// Waits once for a settings change and counts the wake; the counter is shared so the test can read
// it after the coroutine ends.
asio::awaitable<void> wait_for_settings(platform::Notification& changed, std::shared_ptr<std::atomic<int>> wakes) {
  co_await changed.notified();
  wakes->fetch_add(1);
}

class SaveSettingsTest : public ::testing::Test, protected support::SettingsServicesApp {
 protected:
  // Matching the network commands test: a 60-second interval leaves only the two early probes
  // during a test, and requests give up after two seconds.
  SaveSettingsTest() : SettingsServicesApp(services::NetworkMonitorTimings{60s, 2s}) {}

  static models::SaveSettingsInput input(std::string base_url, std::optional<std::string> key) {
    return save_input(std::move(base_url), std::move(key));
  }

  std::filesystem::path settings_file() const { return temp_.path() / "app" / "settings.json"; }
};

TEST_F(SaveSettingsTest, OnlyAStoredSaveWakesTheWaitingLoops) {
  auto wakes = std::make_shared<std::atomic<int>>(0);
  runtime_.spawn(wait_for_settings(polling_.settings_changed(), wakes));
  // The notification keeps nothing for later waiters, so the test must wait until the coroutine is
  // registered before saving.
  ASSERT_TRUE(support::eventually([&] { return polling_.settings_changed().waiter_count() == 1; }));

  models::SaveSettingsInput refused = input(service_.base_url(), "sk-refused");
  refused.pollingIntervalSeconds = 1;
  auto rejected = save_settings(app_, polling_, monitor_, refused);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(), "视频轮询间隔不能小于 2 秒");
  // The refusal happens before anything is stored: the waiter is still waiting, no file is
  // written, the monitor is untouched and no request is sent.
  EXPECT_EQ(polling_.settings_changed().waiter_count(), 1u);
  EXPECT_EQ(wakes->load(), 0);
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  EXPECT_EQ(services::network_health_snapshot(monitor_).status, models::NetworkStatus::Unconfigured);
  EXPECT_FALSE(services::network_health_snapshot(monitor_).isActive);
  EXPECT_TRUE(service_.requests().empty());

  // A save without a key still stores the file and wakes the waiting loop.
  ASSERT_TRUE(save_settings(app_, polling_, monitor_, input(service_.base_url(), std::nullopt)).ok());
  ASSERT_TRUE(support::eventually([&] { return wakes->load() == 1; }));
  // Nothing is kept for a loop that starts waiting later.
  EXPECT_EQ(polling_.settings_changed().waiter_count(), 0u);
}

TEST_F(SaveSettingsTest, TheMonitorRunsWithTheSavedValues) {
  // Leading and trailing spaces and trailing slashes are trimmed. The hint keeps the last four
  // characters of the key: "sk-saved-1234" gives "••••1234".
  auto saved = save_settings(app_, polling_, monitor_, input("  " + service_.base_url() + "//  ", "  sk-saved-1234 "));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved.value().hasApiKey);
  EXPECT_EQ(saved.value().apiKeyHint, "••••1234");
  EXPECT_EQ(saved.value().apiBaseUrl, service_.base_url());

  // Two samples are the two early probes.
  ASSERT_TRUE(support::eventually([&] { return services::network_health_snapshot(monitor_).samples.size() == 2; }));
  models::NetworkHealth health = services::network_health_snapshot(monitor_);
  EXPECT_TRUE(health.isActive);
  EXPECT_EQ(health.status, models::NetworkStatus::Stable);
  EXPECT_EQ(health.checkedUrl, service_.base_url() + "/models");
  auto queries = service_.requests_to("GET", "/v1/models");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].headers.at("authorization"), "Bearer sk-saved-1234");

  // A save without a key keeps the stored one and restarts the monitor with it.
  ASSERT_TRUE(save_settings(app_, polling_, monitor_, input(service_.base_url(), std::nullopt)).ok());
  // Four queries: the restart's two early probes follow the first two.
  ASSERT_TRUE(support::eventually([&] { return service_.requests_to("GET", "/v1/models").size() == 4; }));
  EXPECT_EQ(service_.requests_to("GET", "/v1/models")[3].headers.at("authorization"), "Bearer sk-saved-1234");
  auto stored = services::load_settings(app_);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value().apiKey, "sk-saved-1234");
}

TEST_F(SaveSettingsTest, NoKeyAnywhereStopsTheMonitor) {
  // Started directly, so the settings file holds no key to fall back on.
  services::start_monitor(monitor_, runtime_, service_.base_url(), "sk-earlier");
  // No probe is under way once both early probes are in; one would still be
  // recorded after the stop.
  ASSERT_TRUE(support::eventually([&] { return services::network_health_snapshot(monitor_).samples.size() == 2; }));
  // A key of spaces counts as none, and nothing is stored either, so the save stops the monitor
  // before it returns.
  ASSERT_TRUE(save_settings(app_, polling_, monitor_, input(service_.base_url(), "   ")).ok());
  const models::NetworkHealth health = services::network_health_snapshot(monitor_);
  EXPECT_EQ(health.status, models::NetworkStatus::Unconfigured);
  EXPECT_FALSE(health.isActive);
  EXPECT_EQ(health.recommendation, "请先在设置中保存 Tavik API Key。");
}

}  // namespace
}  // namespace tavik::commands
