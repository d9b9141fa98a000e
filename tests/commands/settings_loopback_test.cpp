/*
 * Runs one get_settings call through the loopback HTTP server against a new temporary application
 * folder. It checks the answer's exact body and that a settings file is written. Application setup
 * and startup recovery are both asserted before the server starts, so a failure there ends the
 * test before any request is sent.
 */
#include <gtest/gtest.h>

#include <string>

#include "app_setup.hpp"
#include "invoke_handler.hpp"
#include "models/service_defaults.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http_client.hpp"
#include "support/startup_recovery.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
namespace support = tavik::testing;

namespace {

// get_settings as the page calls it: a fresh application folder gets the
// default settings file and the answer keeps the public key order.
TEST(SettingsLoopback, FreshFolderAnswersTheDefaults) {
  support::TempDir temp;
  platform::Runtime runtime{2};
  const auto app_dir = temp.path() / std::string(models::kAppIdentifier);
  loopback::LoopbackServer server(runtime, app_dir, "settings-token", &invoke_handler);
  ASSERT_TRUE(setup_app(server.app()).ok());
  ASSERT_TRUE(support::wait_for_startup_recovery(server.app()));
  // The port returned by start is the one used for both the connection and the Host header, which
  // must match it together with the shell token.
  const auto port = server.start(0);
  const auto response = support::exchange(
      port, support::make_request("POST", "/invoke/get_settings",
                                  {"Host: 127.0.0.1:" + std::to_string(port), "X-Shell-Token: settings-token"}, "{}"));
  EXPECT_EQ(response.status, 200);
  // The body is compared as a string, so any change in key order or spacing fails. With outputDir
  // empty, effectiveOutputDir is the output subfolder of the application folder.
  EXPECT_EQ(response.body,
            R"({"apiBaseUrl":"https://api.tavikai.example/v1","hasApiKey":false,"apiKeyHint":null,)"
            R"("defaultImageModel":"tavik-image-2.1-flash","defaultVideoModel":"tavik-video-v2.0","outputDir":"",)"
            R"("effectiveOutputDir":")" +
                (app_dir / "output").string() +
                R"(","pollingIntervalSeconds":30,"autoSyncLimitMinutes":0,"videoTaskCreateTimeoutSeconds":600,)"
                R"("autoDownload":true,"saveRawParams":true})");
  EXPECT_TRUE(std::filesystem::exists(app_dir / "settings.json"));
  server.stop();
}

}  // namespace
