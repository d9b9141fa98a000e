/*
 * Tests the connection check behind test_tavik_connection in three layers. First,
 * connection_test_message's wording for each status. Second, run_connection_test against a
 * scripted fake service for each mix of typed input and stored settings. Third, the command
 * reading, or failing to read, the settings file. Each row fixes reachability, authentication,
 * status, the URL checked and the message, plus the Authorization header the service saw, or that
 * nothing was sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/network_commands.hpp"
#include "models/service_defaults.hpp"
#include "models/settings_file.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/settings_file_store.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/temp_dir.hpp"

namespace tavik::commands {
namespace {

using namespace std::chrono_literals;
using models::TestConnectionInput;
using models::TestConnectionResult;
using testing::answer;
using testing::ClosedPort;
using testing::FakeResponse;
using testing::FakeTavikService;

// Default settings with only the base URL and the key replaced.
models::SettingsFile stored(std::string base_url, std::optional<std::string> key) {
  models::SettingsFile s = models::default_settings();
  s.apiBaseUrl = std::move(base_url);
  s.apiKey = std::move(key);
  return s;
}

TestConnectionInput typed(std::string base_url, std::optional<std::string> key) {
  return TestConnectionInput{std::move(base_url), std::move(key)};
}

// Arguments follow the field order of TestConnectionResult.
TestConnectionResult expected(bool reachable, std::optional<bool> authenticated, std::optional<std::uint16_t> status,
                              std::string checked_url, std::string message) {
  return TestConnectionResult{reachable, authenticated, status, std::move(checked_url), std::move(message)};
}

TEST(ConnectionTestTest, MessagesByStatus) {
  struct Row {
    std::uint16_t status;
    std::string message;
  };
  // Any 2xx reads as authenticated, including 203 and 299, while 401 and 403 mean a rejected key.
  // Every other status is named with its reason phrase; 599 has none, so a placeholder appears
  // instead.
  const std::vector<Row> rows = {
      {200, "Tavik API Gateway 可访问，认证看起来有效。"},
      {299, "Tavik API Gateway 可访问，认证看起来有效。"},
      {401, "Tavik API Gateway 可访问，但 API Key 未通过认证。"},
      {403, "Tavik API Gateway 可访问，但 API Key 未通过认证。"},
      {404, "Tavik API Gateway 有响应，连接测试端点返回 404 Not Found。"},
      {203, "Tavik API Gateway 可访问，认证看起来有效。"},
      {422, "Tavik API Gateway 有响应，连接测试端点返回 422 Unprocessable Entity。"},
      {599, "Tavik API Gateway 有响应，连接测试端点返回 599 <unknown status code>。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(connection_test_message(row.status), row.message);
  }
}

// The three outcomes (no key, no answer, an answer) and which address and key
// each combination of input and stored settings tests.
TEST(ConnectionTestTest, OutcomesAndCheckedAddresses) {
  FakeTavikService service;
  service.script("GET", "/v1/models", answer(200, R"({"data":[]})"));
  service.script("GET", "/auth/v1/models", answer(401, R"({"error":{"message":"bad key"}})"));
  service.script("GET", "/gone/v1/models", answer(404, R"({"error":"nope"})"));
  service.script("GET", "/html/v1/models", answer(500, "<html>oops</html>", "text/html"));
  // A 200 whose body breaks off (truncate_after) must count as no answer, not as success.
  FakeResponse truncated = answer(200, std::string(300, ' '));
  truncated.truncate_after = 5;
  service.script("GET", "/cut/v1/models", truncated);
  const std::string base = service.base_url();
  const std::string origin = service.origin();
  const ClosedPort closed_port;
  const std::string refused = closed_port.origin() + "/v1";
  const std::string ok = "Tavik API Gateway 可访问，认证看起来有效。";

  struct Row {
    std::string label;
    models::SettingsFile settings;
    TestConnectionInput input;
    TestConnectionResult result;
    std::optional<std::string> sent_key;  // the Authorization the service saw
  };
  // A trimmed typed key wins over the stored one. A key blank after trimming, including U+3000,
  // counts as absent, and then nothing is sent. A blank typed URL falls back to the stored one,
  // surrounding spaces and trailing slashes are cut, and /models is appended. A typed URL without
  // a scheme falls back to the default URL rather than the stored one.
  const std::vector<Row> rows = {
      {"no key anywhere: nothing sent, the base URL alone", stored(base, std::nullopt), typed(" ", " \u3000"),
       expected(false, false, std::nullopt, base, "请先输入或保存 Tavik API Key"), std::nullopt},
      {"a blank stored key is no key", stored(base, "  "), typed("", std::nullopt),
       expected(false, false, std::nullopt, base, "请先输入或保存 Tavik API Key"), std::nullopt},
      {"the stored key when the input has none", stored(base, "stored-key"), typed("", " "),
       expected(true, true, 200, base + "/models", ok), "Bearer stored-key"},
      {"the typed key wins, trimmed", stored(base, "stored-key"), typed(base, " typed-key\t"),
       expected(true, true, 200, base + "/models", ok), "Bearer typed-key"},
      {"three trailing slashes, one /models", stored("", "k"), typed(" " + base + "/// ", std::nullopt),
       expected(true, true, 200, base + "/models", ok), "Bearer k"},
      {"401", stored("", "k"), typed(origin + "/auth/v1", std::nullopt),
       expected(true, false, 401, origin + "/auth/v1/models", "Tavik API Gateway 可访问，但 API Key 未通过认证。"),
       "Bearer k"},
      {"404", stored("", "k"), typed(origin + "/gone/v1", std::nullopt),
       expected(true, false, 404, origin + "/gone/v1/models",
                "Tavik API Gateway 有响应，连接测试端点返回 404 Not Found。"),
       "Bearer k"},
      {"500 with an HTML body", stored("", "k"), typed(origin + "/html/v1", std::nullopt),
       expected(true, false, 500, origin + "/html/v1/models",
                "Tavik API Gateway 有响应，连接测试端点返回 500 Internal Server Error。"),
       "Bearer k"},
      {"a body that breaks off is no answer", stored("", "k"), typed(origin + "/cut/v1", std::nullopt),
       expected(false, std::nullopt, std::nullopt, origin + "/cut/v1/models",
                "READ " + origin + "/cut/v1/models 请求发送失败"),
       "Bearer k"},
      {"closed port", stored("", "k"), typed(refused, std::nullopt),
       expected(false, std::nullopt, std::nullopt, refused + "/models", "GET " + refused + "/models 连接失败"),
       std::nullopt},
      {"stored URL without scheme: the client is not built", stored(" api.example/v1/ ", "k"), typed("", std::nullopt),
       expected(false, std::nullopt, std::nullopt, "api.example/v1/models", "Tavik API Base URL 无效: api.example/v1"),
       std::nullopt},
      {"empty stored URL", stored("", "k"), typed(" ", std::nullopt),
       expected(false, std::nullopt, std::nullopt, "/models", "Tavik API Base URL 无效: "), std::nullopt},
      {"typed URL without scheme: the default, not the stored one", stored(base, std::nullopt),
       typed("api.example/v1", std::nullopt),
       expected(false, false, std::nullopt, std::string(models::kDefaultApiBaseUrl), "请先输入或保存 Tavik API Key"),
       std::nullopt},
  };
  platform::Runtime runtime(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // One service serves every row; clearing its log lets each row see only its own request.
    service.clear_requests();
    const TestConnectionResult result = runtime.block_on(run_connection_test(row.settings, row.input));
    EXPECT_EQ(result, row.result) << json::to_text(result);
    const auto sent = service.requests();
    if (row.sent_key) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].method, "GET");
      EXPECT_EQ(sent[0].headers.at("authorization"), *row.sent_key);
    } else {
      // Rows without a key or a usable URL send nothing. The closed port is refused, so the
      // service logs nothing for it either.
      EXPECT_TRUE(sent.empty());
    }
  }
}

// The time limit, shortened through the seam; the message is the classified
// one for the GET.
TEST(ConnectionTestTest, ATimeOutIsReportedAsUnreachable) {
  FakeTavikService service;
  FakeResponse slow = answer(200, "{}");
  slow.delay = 5s;
  service.script("GET", "/v1/models", slow);
  platform::Runtime runtime(2);
  services::TavikClientLimits limits;
  // A 300 ms limit against a 5 s delay, so the limit is what ends the request.
  limits.request_timeout = 300ms;
  const TestConnectionResult result =
      runtime.block_on(run_connection_test(stored(service.base_url(), "k"), typed("", std::nullopt), limits));
  const std::string url = service.base_url() + "/models";
  // A time-out is reported like a refused connection: unreachable, with authentication and status
  // unknown.
  EXPECT_EQ(result, expected(false, std::nullopt, std::nullopt, url, "GET " + url + " 请求超时"));
}

// The command itself reads the stored settings, and falls back on the
// defaults when they cannot be read.
TEST(ConnectionTestTest, TheCommandReadsTheStoredSettings) {
  FakeTavikService service;
  testing::TempDir temp;
  platform::Runtime runtime(2);
  platform::AppHandle app{temp.path(), runtime, nullptr};

  ASSERT_TRUE(services::write_settings_file(app, stored(service.base_url(), "from-file")).ok());
  // With an empty typed input, both the URL and the key come from the file just written.
  TestConnectionResult result = runtime.block_on(test_tavik_connection(app, typed("", std::nullopt)));
  EXPECT_EQ(result,
            expected(true, true, 200, service.base_url() + "/models", "Tavik API Gateway 可访问，认证看起来有效。"));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].headers.at("authorization"), "Bearer from-file");

  // Unreadable settings fall back to the defaults, which hold no key. The check then stops before
  // any request, so the count stays at 1.
  testing::write_file(temp.path() / "settings.json", "{ not json");
  result = runtime.block_on(test_tavik_connection(app, typed("", std::nullopt)));
  EXPECT_EQ(result, expected(false, false, std::nullopt, std::string(models::kDefaultApiBaseUrl),
                             "请先输入或保存 Tavik API Key"));
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace tavik::commands
