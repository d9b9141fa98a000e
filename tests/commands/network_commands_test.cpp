#include "commands/network_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "commands/settings_commands.hpp"
#include "platform/json/json_record.hpp"
#include "services/settings_file_store.hpp"
#include "support/polling.hpp"
#include "support/settings_services_app.hpp"

namespace tavik::commands {
namespace {

using namespace std::chrono_literals;
namespace support = tavik::testing;
using models::NetworkStatus;

// One probe at once and one right after, then nothing for the test's length;
// requests give up after half a second.
class NetworkCommandsTest : public ::testing::Test, protected support::SettingsServicesApp {
 protected:
  NetworkCommandsTest() : SettingsServicesApp(services::NetworkMonitorTimings{60s, 500ms}) {}

  // Stores the settings as save_settings would, which also starts the
  // monitor when a key is given.
  void save(const std::string& base_url, std::optional<std::string> key) {
    ASSERT_TRUE(save_settings(app_, polling_, monitor_, save_input(base_url, std::move(key))).ok());
  }

  // The settings file holding no key.
  void store_without_key() {
    models::SettingsFile settings = models::default_settings();
    settings.apiBaseUrl = service_.base_url();
    ASSERT_TRUE(services::write_settings_file(app_, settings).ok());
  }

  models::NetworkHealth probe_now() { return runtime_.block_on(probe_network_now(monitor_)); }
  std::size_t model_queries() const { return service_.requests_to("GET", "/v1/models").size(); }
};

TEST_F(NetworkCommandsTest, AFreshMonitorAnswersUnconfiguredAndProbesNothingWithoutAKey) {
  EXPECT_EQ(json::to_text(get_network_health(monitor_)),
            R"({"status":"unconfigured","latencyMs":null,"avgLatencyMs":null,"stabilityScore":0,"samples":[],)"
            R"("isActive":false,"lastCheckedAt":null,"lastError":null,"errorCategory":null,"statusCode":null,)"
            R"("checkedUrl":null,"videoEndpoint":null,"recommendation":"请先在设置中保存 Tavik API Key。"})");
  EXPECT_EQ(json::to_text(probe_now()),
            R"({"status":"unconfigured","latencyMs":null,"avgLatencyMs":null,"stabilityScore":0,"samples":[],)"
            R"("isActive":false,"lastCheckedAt":null,"lastError":"API Key 未配置","errorCategory":"missing_api_key",)"
            R"("statusCode":null,"checkedUrl":null,"videoEndpoint":null,)"
            R"("recommendation":"请先在设置中保存 Tavik API Key。"})");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(NetworkCommandsTest, StartAndRestartFollowTheStoredKey) {
  save(service_.base_url(), "sk-first");
  ASSERT_TRUE(support::eventually([&] { return network_health_snapshot(monitor_).samples.size() == 2; }));
  EXPECT_TRUE(network_health_snapshot(monitor_).isActive);

  // Without a stored key a start is refused and the running loop stays.
  store_without_key();
  auto refused = start_network_monitor(app_, monitor_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "API Key 未配置");
  EXPECT_TRUE(network_health_snapshot(monitor_).isActive);
  EXPECT_EQ(network_health_snapshot(monitor_).samples.size(), 2u);

  // A restart without a key stops it.
  ASSERT_TRUE(restart_network_monitor(app_, monitor_).ok());
  models::NetworkHealth stopped = get_network_health(monitor_);
  EXPECT_EQ(stopped.status, NetworkStatus::Unconfigured);
  EXPECT_FALSE(stopped.isActive);

  // A settings file that cannot be read is reported as it is and leaves the
  // monitor alone.
  save(service_.base_url(), "sk-second");
  support::write_file(temp_.path() / "app" / "settings.json", "{ not json");
  for (auto* command : {&start_network_monitor, &restart_network_monitor}) {
    auto failed = command(app_, monitor_);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("解析设置文件失败: ", 0), 0u) << failed.error();
    EXPECT_TRUE(get_network_health(monitor_).isActive);
  }
  stop_network_monitor(monitor_);
  stop_network_monitor(monitor_);
  EXPECT_FALSE(get_network_health(monitor_).isActive);
}

TEST_F(NetworkCommandsTest, AProbeAfterAStopUsesTheLastKeyAndIsRecorded) {
  save(service_.base_url(), "sk-last");
  ASSERT_TRUE(support::eventually([&] { return network_health_snapshot(monitor_).samples.size() == 2; }));
  // The loop now waits for its interval, after which it would end.
  stop_network_monitor(monitor_);

  const models::NetworkHealth health = probe_now();
  EXPECT_EQ(health.samples.size(), 3u);
  EXPECT_FALSE(health.isActive);
  EXPECT_EQ(health.status, NetworkStatus::Stable);
  EXPECT_EQ(health.recommendation, "连接状态良好，模型查询和视频任务端点都可访问。");
  EXPECT_TRUE(health.lastCheckedAt);
  ASSERT_EQ(model_queries(), 3u);
  EXPECT_EQ(service_.requests_to("GET", "/v1/models")[2].headers.at("authorization"), "Bearer sk-last");
}

TEST_F(NetworkCommandsTest, AProbeThatGetsNoAnswerIsInTheRecord) {
  const support::ClosedPort closed;
  services::start_monitor(monitor_, runtime_, closed.origin() + "/v1", "sk-x");
  models::NetworkHealth refused = probe_now();
  EXPECT_EQ(refused.errorCategory, "connection_refused");
  EXPECT_EQ(refused.lastError, "连接被拒绝，请检查 API 地址是否正确");
  ASSERT_FALSE(refused.samples.empty());
  EXPECT_FALSE(refused.samples.back().success);
  EXPECT_EQ(refused.videoEndpoint, std::nullopt);

  support::FakeResponse hang;
  hang.hang = true;
  service_.script("GET", "/hang/v1/models", hang);
  services::start_monitor(monitor_, runtime_, service_.origin() + "/hang/v1", "sk-x");
  models::NetworkHealth timed_out = probe_now();
  EXPECT_EQ(timed_out.errorCategory, "timeout");
  EXPECT_EQ(timed_out.lastError, "连接超时，服务器未在 6 秒内响应");
  EXPECT_EQ(timed_out.latencyMs, std::nullopt);
  EXPECT_EQ(timed_out.statusCode, std::nullopt);
  ASSERT_FALSE(timed_out.samples.empty());
  EXPECT_LT(timed_out.samples.back().latencyMs, 0);

  // A key of white space only is no key for a probe on demand.
  services::start_monitor(monitor_, runtime_, service_.base_url(), " \u3000 ");
  models::NetworkHealth blank = probe_now();
  EXPECT_EQ(blank.status, NetworkStatus::Unconfigured);
  EXPECT_EQ(blank.errorCategory, "missing_api_key");
}

}  // namespace
}  // namespace tavik::commands
