/*
 * Drives test_tavik_connection end to end through the loopback HTTP server, the way the page calls
 * it. An app is set up, then a POST to /invoke/test_tavik_connection carries the shell token. The
 * fake service answers 200 on one path and a scripted 401 on another, and a third base URL points
 * at a closed port. Only the start of each JSON reply is compared: the reachable, authenticated
 * and statusCode fields.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_setup.hpp"
#include "invoke_handler.hpp"
#include "platform/json/json_record.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http_client.hpp"
#include "support/startup_recovery.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
namespace support = tavik::testing;

namespace {

constexpr const char* kConnectionToken = "connection-token";

// test_tavik_connection as the page calls it, against the fake service.
TEST(ConnectionLoopback, ReachableAndAuthenticatedByOutcome) {
  support::TempDir temp;
  platform::Runtime runtime{2};
  loopback::LoopbackServer server(runtime, temp.path() / "app", kConnectionToken, &invoke_handler);
  ASSERT_TRUE(setup_app(server.app()).ok());
  // Startup recovery is awaited before the server starts taking requests.
  ASSERT_TRUE(support::wait_for_startup_recovery(server.app()));
  // Port 0 lets the system choose a free port, which start returns.
  const auto port = server.start(0);

  support::FakeTavikService service;
  service.script("GET", "/denied/v1/models",
                 support::FakeResponse{.status = 401, .body = R"({"error":{"message":"no"}})"});
  const support::ClosedPort closed_port;
  const std::string closed = closed_port.origin() + "/v1";
  struct Case {
    std::string base_url;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {service.base_url(), R"({"reachable":true,"authenticated":true,"statusCode":200,)"},
      {service.origin() + "/denied/v1", R"({"reachable":true,"authenticated":false,"statusCode":401,)"},
      {closed, R"({"reachable":false,"authenticated":null,"statusCode":null,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    json::Value args = json::Value::object();
    args["input"] = json::Value::object();
    args["input"]["apiBaseUrl"] = c.base_url;
    args["input"]["apiKey"] = "sk-test";
    const auto response = support::exchange(
        port, support::make_request(
                  "POST", "/invoke/test_tavik_connection",
                  {"Host: 127.0.0.1:" + std::to_string(port), std::string("X-Shell-Token: ") + kConnectionToken},
                  json::to_compact_text(args)));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.substr(0, c.expected_prefix.size()), c.expected_prefix) << response.body;
  }
  const auto missing = support::exchange(
      port, support::make_request(
                "POST", "/invoke/test_tavik_connection",
                {"Host: 127.0.0.1:" + std::to_string(port), std::string("X-Shell-Token: ") + kConnectionToken}, "{}"));
  // Without `input` the command is rejected with 400, and the body is a JSON string naming the
  // missing key.
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(
      missing.body,
      R"("invalid args `input` for command `test_tavik_connection`: command test_tavik_connection missing required key input")");
  server.stop();
}

}  // namespace
