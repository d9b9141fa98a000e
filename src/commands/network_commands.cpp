#include "commands/network_commands.hpp"

#include <utility>

#include "platform/text/ascii_text.hpp"
#include "platform/text/unicode_trim.hpp"
#include "services/settings_file_store.hpp"
#include "services/settings_service.hpp"

namespace tavik::commands {

namespace {

models::TestConnectionResult unreachable(std::string checked_url, std::string message) {
  models::TestConnectionResult result;
  result.reachable = false;
  result.authenticated = std::nullopt;
  result.statusCode = std::nullopt;
  result.checkedUrl = std::move(checked_url);
  result.message = std::move(message);
  return result;
}

}  // namespace

std::string connection_test_message(std::uint16_t status) {
  if (status >= 200 && status <= 299) return "Tavik API Gateway 可访问，认证看起来有效。";
  if (status == 401 || status == 403) return "Tavik API Gateway 可访问，但 API Key 未通过认证。";
  std::string message = "Tavik API Gateway 有响应，连接测试端点返回 " + std::to_string(status) + " ";
  message += services::status_reason_text(status);
  message += "。";
  return message;
}

asio::awaitable<models::TestConnectionResult> test_tavik_connection(platform::AppHandle& app,
                                                                    models::TestConnectionInput input) {
  auto loaded = services::load_settings(app);
  // An unreadable settings file must not stop a test of what was typed in.
  models::SettingsFile settings = loaded ? std::move(loaded).value() : models::default_settings();
  co_return co_await run_connection_test(std::move(settings), std::move(input));
}

asio::awaitable<models::TestConnectionResult> run_connection_test(models::SettingsFile settings,
                                                                  models::TestConnectionInput input,
                                                                  services::TavikClientLimits limits) {
  const std::string base_url = services::resolve_base_url(input.apiBaseUrl, settings.apiBaseUrl);

  std::string key;
  if (input.apiKey && !platform::is_blank_unicode(*input.apiKey)) {
    key = std::move(*input.apiKey);
  } else if (settings.apiKey) {
    key = std::move(*settings.apiKey);
  }
  if (platform::is_blank_unicode(key)) {
    models::TestConnectionResult result;
    result.reachable = false;
    result.authenticated = false;
    result.statusCode = std::nullopt;
    result.checkedUrl = base_url;
    result.message = "请先输入或保存 Tavik API Key";
    co_return result;
  }

  const std::string test_url = std::string(platform::strip_trailing(base_url, '/')) + "/models";
  auto client = services::TavikApiClient::create(base_url, platform::trim_unicode_whitespace(key),
                                                 services::kDefaultCreateTimeoutSeconds, limits);
  if (!client) {
    services::ClientAppError converted = services::tavik_client_error_to_app_error(std::move(client).error());
    co_return unreachable(test_url, std::move(converted.error.message));
  }

  Result<platform::HttpResponse, services::TavikClientError> sent = co_await client->get_response("/models");
  if (!sent) {
    services::ClientAppError converted = services::tavik_client_error_to_app_error(std::move(sent).error());
    co_return unreachable(test_url, std::move(converted.error.message));
  }
  platform::HttpResponse response = std::move(sent).value();
  const std::uint16_t status = response.status();
  // The body is not judged, but an answer that breaks off is no answer.
  Result<json::Value, services::TavikClientError> body = co_await services::read_response_json(response);
  if (!body) {
    services::ClientAppError converted = services::tavik_client_error_to_app_error(std::move(body).error());
    co_return unreachable(test_url, std::move(converted.error.message));
  }

  models::TestConnectionResult result;
  result.reachable = true;
  result.authenticated = status >= 200 && status <= 299;
  result.statusCode = status;
  result.checkedUrl = client->base_url() + "/models";
  result.message = connection_test_message(status);
  co_return result;
}

}  // namespace tavik::commands
