/*
 * Runs the connection test and the network monitor commands. The test takes its base URL and key
 * from the input or the stored settings, sends one GET of "/models", and reports every failure
 * inside an unreachable result rather than as an error. The monitor commands load settings and
 * start or stop the shared monitor. probe_network_now updates the shared state under its mutex,
 * probes outside the lock, and then uses the start_count it read to deal with a state that moved
 * on meanwhile.
 */
#include "commands/network_commands.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "models/network_error_category.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/unicode_trim.hpp"
#include "services/network_health_scoring.hpp"
#include "services/settings_file_store.hpp"
#include "services/settings_service.hpp"

namespace tavik::commands {

namespace {

// Authentication and status are left unknown here, unlike the missing-key result, which sets
// authenticated to false.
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

// 200 to 299 means the key works, and 401 or 403 means it was refused. Any other code, such as
// 404, gives the prefix, "404 ", the reason text from status_reason_text and a closing full stop.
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

  // A typed key counts only when it is not blank. Otherwise the stored key is taken even if it is
  // blank, which the next check catches.
  std::string key;
  if (input.apiKey && !platform::is_blank_unicode(*input.apiKey)) {
    key = std::move(*input.apiKey);
  } else if (settings.apiKey) {
    key = std::move(*settings.apiKey);
  }
  // No request is sent without a key, and checkedUrl is then the bare base URL rather than the
  // "/models" address.
  if (platform::is_blank_unicode(key)) {
    models::TestConnectionResult result;
    result.reachable = false;
    result.authenticated = false;
    result.statusCode = std::nullopt;
    result.checkedUrl = base_url;
    result.message = "请先输入或保存 Tavik API Key";
    co_return result;
  }

  // Failure results name this address, built by stripping a trailing slash, so a base of x/v1/
  // gives x/v1/models. Success names client->base_url() plus "/models" instead.
  const std::string test_url = std::string(platform::strip_trailing(base_url, '/')) + "/models";
  auto client = services::TavikApiClient::create(base_url, platform::trim_unicode_whitespace(key),
                                                 services::kDefaultCreateTimeoutSeconds, limits);
  // Client errors are converted to AppError only to take their message; the result stays
  // unreachable and carries no status.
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
  // Any complete answer counts as reachable, but only 2xx counts as authenticated, so a 404 is
  // reachable yet unauthenticated.
  result.authenticated = status >= 200 && status <= 299;
  result.statusCode = status;
  result.checkedUrl = client->base_url() + "/models";
  result.message = connection_test_message(status);
  co_return result;
}

namespace {

// Only a missing or empty key counts as absent; white space counts as present.
bool has_key(const models::SettingsFile& settings) { return settings.apiKey && !settings.apiKey->empty(); }

}  // namespace

Result<Unit, std::string> start_network_monitor(platform::AppHandle& app, services::NetworkMonitorService& monitor) {
  auto loaded = services::load_settings(app);
  if (!loaded) return make_err(std::move(loaded).error());
  models::SettingsFile settings = std::move(loaded).value();
  // A key of white space counts as present here; probes then show what the
  // service makes of it.
  if (!has_key(settings)) return make_err(std::string("API Key 未配置"));
  services::start_monitor(monitor, app.runtime(), std::move(settings.apiBaseUrl), std::move(*settings.apiKey));
  return Unit{};
}

Result<Unit, std::string> restart_network_monitor(platform::AppHandle& app, services::NetworkMonitorService& monitor) {
  auto loaded = services::load_settings(app);
  if (!loaded) return make_err(std::move(loaded).error());
  models::SettingsFile settings = std::move(loaded).value();
  // Unlike start_network_monitor, a missing key stops a running monitor instead of refusing. A
  // failed settings load leaves the monitor as it was.
  if (has_key(settings)) {
    services::start_monitor(monitor, app.runtime(), std::move(settings.apiBaseUrl), std::move(*settings.apiKey));
  } else {
    services::stop_monitor(monitor);
  }
  return Unit{};
}

void stop_network_monitor(services::NetworkMonitorService& monitor) { services::stop_monitor(monitor); }

models::NetworkHealth get_network_health(const services::NetworkMonitorService& monitor) {
  return services::network_health_snapshot(monitor);
}

asio::awaitable<models::NetworkHealth> probe_network_now(services::NetworkMonitorService& monitor) {
  services::NetworkMonitorService::Shared& shared = *monitor.shared();
  services::ProbeTarget target;
  {
    std::lock_guard lock(shared.mutex);
    models::NetworkMonitorState& state = shared.state;
    // A blank key marks the record unconfigured and leaves target's key empty, which after the
    // lock is the signal to send nothing.
    if (platform::is_blank_unicode(state.api_key)) {
      state.status = models::NetworkStatus::Unconfigured;
      state.lastError = "API Key 未配置";
      state.errorCategory = std::string(models::network_error_category::kMissingApiKey);
      state.recommendation = std::string(models::kMonitorIdleRecommendation);
    } else {
      state.status = models::NetworkStatus::Checking;
      state.recommendation = std::string(models::kMonitorCheckingRecommendation);
      // The URL, key and start_count are copied while locked, so the probe below can run without
      // holding the mutex.
      target = services::ProbeTarget{state.base_url, state.api_key, shared.state.start_count};
    }
  }
  // The other path copied a non-blank key, so an empty key here can only mean the unconfigured
  // case.
  if (target.api_key.empty()) co_return services::network_health_snapshot(monitor);

  const std::uint64_t start_count = target.start_count;
  auto probing = services::run_network_probe(std::move(target), monitor.timings().request_timeout);
  std::optional<models::ProbeResult> result = co_await std::move(probing);
  if (result) {
    services::record_probe_result(shared, start_count, std::move(*result));
  } else {
    // A probe that could not start must not leave the record "checking".
    std::lock_guard lock(shared.mutex);
    // A start_count different from the one read before probing means the state has moved on since,
    // so it is left alone.
    if (shared.state.start_count == start_count) services::recompute_health_score(shared.state);
  }
  co_return services::network_health_snapshot(monitor);
}

}  // namespace tavik::commands
