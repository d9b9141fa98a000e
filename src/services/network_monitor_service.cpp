/*
 * Runs a background health probe of the service connection and keeps its findings in one
 * mutex-guarded record. start_monitor resets that record under the lock, swaps in a fresh running
 * flag and spawns network_monitor_loop. Each pass of the loop copies the base URL, key and start
 * count under the lock, then probes outside it. The probe sends GET /models and, only after a 2xx,
 * a POST to /videos. record_probe_result applies a result only if no newer start happened
 * meanwhile. stop_monitor only clears the flag, and network_health_snapshot reads the record under
 * the same lock.
 */
#include "services/network_monitor_service.hpp"

#include <utility>
#include <vector>

#include "models/network_error_category.hpp"
#include "platform/async/timer.hpp"
#include "platform/text/ascii_text.hpp"
#include "services/network_health_scoring.hpp"
#include "services/request_failure.hpp"

namespace tavik::services {

namespace {

namespace category = models::network_error_category;

constexpr std::string_view kVideoCheckName = "video_task_creation";

// Whole milliseconds of the span, wrapping like the 32-bit figure it feeds.
std::uint32_t elapsed_millis(std::chrono::steady_clock::time_point since) {
  // Splitting off the whole seconds first and truncating the rest to milliseconds turns, for
  // example, 2.3456 s into 2 * 1000 + 345 = 2345.
  const auto elapsed = std::chrono::steady_clock::now() - since;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint32_t>(seconds.count()) * 1000u + static_cast<std::uint32_t>(nanos.count() / 1'000'000);
}

// Inclusive on both ends: 204 counts as success, while 199 and 300 do not.
bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }
bool is_auth_status(std::uint16_t status) { return status == 401 || status == 403; }

// Carries only the bearer header; callers add any other header or body themselves.
platform::HttpRequest probe_request(std::string method, std::string url, const std::string& api_key) {
  platform::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  // A key with a control character is refused by the client before anything
  // is sent, and the refusal does not quote it.
  request.headers.push_back(platform::HttpHeader{"Authorization", "Bearer " + api_key});
  return request;
}

asio::awaitable<models::EndpointCheck> check_video_endpoint(const platform::HttpClient& client, std::string url,
                                                            const std::string& api_key) {
  // Name, method and URL are filled before sending so that a transport failure still reports which
  // endpoint failed.
  models::EndpointCheck check;
  check.name = std::string(kVideoCheckName);
  check.method = "POST";
  // The URL is copied here because the next line moves it into the request.
  check.url = url;
  platform::HttpRequest request = probe_request("POST", std::move(url), api_key);
  request.headers.push_back(platform::HttpHeader{"Content-Type", "application/json"});
  request.body = "{}";

  const auto started = std::chrono::steady_clock::now();
  auto sending = client.send(std::move(request));
  platform::HttpSendResult sent = co_await std::move(sending);
  // On a transport failure, latencyMs and statusCode stay unset.
  if (!sent) {
    ProbeErrorClass failure = classify_probe_error(sent.error());
    check.success = false;
    check.errorCategory = std::move(failure.category);
    check.errorMessage = std::move(failure.message);
    co_return check;
  }
  const std::uint16_t status = sent.value().status();
  // Measured only for requests that got an answer, after the send completed.
  check.latencyMs = elapsed_millis(started);
  check.statusCode = status;
  // A refused body (4xx) still shows that the endpoint is reachable.
  if (is_auth_status(status)) {
    check.success = false;
    check.errorCategory = std::string(category::kAuthFailed);
    check.errorMessage = "视频创建端点认证失败";
  } else if (is_success_status(status) || (status >= 400 && status <= 499)) {
    check.success = true;
  } else {
    check.success = false;
    check.errorCategory = std::string(category::kHttpError);
    check.errorMessage = "视频创建端点返回 " + std::to_string(status);
  }
  co_return check;
}

// Keeps the count of live loops right also when the runtime destroys a
// suspended loop at shutdown.
class LiveLoop {
 public:
  // The count rises on construction and falls in the destructor, so it tracks the coroutine
  // frame's lifetime rather than any exit path.
  explicit LiveLoop(std::shared_ptr<NetworkMonitorService::Shared> shared) : shared_(std::move(shared)) {
    shared_->live_loops.fetch_add(1);
  }
  ~LiveLoop() { shared_->live_loops.fetch_sub(1); }
  LiveLoop(const LiveLoop&) = delete;
  LiveLoop& operator=(const LiveLoop&) = delete;

 private:
  std::shared_ptr<NetworkMonitorService::Shared> shared_;
};

}  // namespace

// Uses the default timings: a 30 s interval and a 6 s request timeout.
NetworkMonitorService::NetworkMonitorService() : NetworkMonitorService(NetworkMonitorTimings{}) {}

NetworkMonitorService::NetworkMonitorService(NetworkMonitorTimings timings)
    : shared_(std::make_shared<Shared>()), timings_(timings) {}

void start_monitor(NetworkMonitorService& service, platform::Runtime& runtime, std::string base_url,
                   std::string api_key) {
  // The new flag starts set and is shared with the spawned loop, which keeps it alive on its own.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  NetworkMonitorService::Shared& shared = *service.shared();
  {
    std::lock_guard lock(shared.mutex);
    // Clearing the old flag and installing the new one in this one locked
    // step is what keeps two simultaneous starts from leaving two loops.
    shared.running->store(false);
    shared.running = flag;
    // Bumping the count makes record_probe_result drop any probe that began before this start.
    shared.state.start_count += 1;

    models::NetworkMonitorState& state = shared.state;
    state.checkedUrl = std::string(platform::strip_trailing(base_url, '/')) + "/models";
    state.base_url = std::move(base_url);
    state.api_key = std::move(api_key);
    state.samples.clear();
    state.status = models::NetworkStatus::Checking;
    state.stabilityScore = 0;
    state.latencyMs = std::nullopt;
    state.avgLatencyMs = std::nullopt;
    state.lastError = std::nullopt;
    state.errorCategory = std::nullopt;
    state.statusCode = std::nullopt;
    state.consecutive_failures = 0;
    state.recommendation = std::string(models::kMonitorCheckingRecommendation);
  }
  // Spawned after the lock is released; the loop holds its own reference to Shared, so it may
  // outlive this call.
  runtime.spawn(network_monitor_loop(service.shared(), std::move(flag), service.timings()));
}

void stop_monitor(NetworkMonitorService& service) {
  NetworkMonitorService::Shared& shared = *service.shared();
  std::lock_guard lock(shared.mutex);
  // Only the current loop's flag is cleared; start_count is unchanged, so a probe already under
  // way is still recorded.
  shared.running->store(false);
  shared.state.status = models::NetworkStatus::Unconfigured;
  shared.state.recommendation = std::string(models::kMonitorIdleRecommendation);
}

models::NetworkHealth network_health_snapshot(const NetworkMonitorService& service) {
  const NetworkMonitorService::Shared& shared = *service.shared();
  std::lock_guard lock(shared.mutex);
  return health_from_state(shared.state, shared.running->load());
}

ProbeTarget probe_target(const NetworkMonitorService::Shared& shared) {
  std::lock_guard lock(shared.mutex);
  // Copied out so that the probe's network requests never run while the lock is held.
  return ProbeTarget{shared.state.base_url, shared.state.api_key, shared.state.start_count};
}

asio::awaitable<std::optional<models::ProbeResult>> run_network_probe(ProbeTarget target,
                                                                      std::chrono::milliseconds timeout) {
  // With no key there is nothing to probe; the loop records nothing and waits for its next tick.
  if (target.api_key.empty()) co_return std::nullopt;
  platform::HttpClientOptions options;
  options.timeout = timeout;
  // A fresh client is built for each probe so that it carries the timeout passed in.
  auto built = platform::HttpClient::build(options);
  if (!built) co_return std::nullopt;
  const platform::HttpClient client = std::move(built).value();

  const auto started = std::chrono::steady_clock::now();
  const std::string base(platform::strip_trailing(target.base_url, '/'));
  models::ProbeResult result;
  result.checked_url = base + "/models";

  std::uint16_t status = 0;
  {
    auto sending = client.send(probe_request("GET", result.checked_url, target.api_key));
    platform::HttpSendResult sent = co_await std::move(sending);
    const std::uint32_t elapsed = elapsed_millis(started);
    if (!sent) {
      ProbeErrorClass failure = classify_probe_error(sent.error());
      result.error_category = std::move(failure.category);
      result.error_message = std::move(failure.message);
      // A negative latency marks a failed request while keeping its duration; the max stops a 0 ms
      // failure from reading as 0, so 0 gives -1 and 6000 gives -6000.
      result.latency_ms = -static_cast<std::int32_t>(std::max<std::uint32_t>(elapsed, 1));
      co_return result;
    }
    // Only the head counts: the answer is dropped here, which ends its
    // transfer without reading the body.
    status = sent.value().status();
    result.status_code = status;
    result.latency_ms = static_cast<std::int32_t>(elapsed);
  }
  if (!is_success_status(status)) {
    if (is_auth_status(status)) {
      result.error_category = std::string(category::kAuthFailed);
      result.error_message = "API Key 未通过认证";
      // An auth refusal stores -1 whatever time the request took.
      result.latency_ms = -1;
    } else {
      // Unlike the video check, every other non-2xx answer here, 404 included, is an error.
      result.error_category = std::string(http_error_category());
      result.error_message = "服务器返回 " + std::to_string(status);
    }
    co_return result;
  }

  // Reached only after a 2xx from /models; the same client, and so the same timeout, is reused.
  result.models_reachable = true;
  auto checking = check_video_endpoint(client, base + "/videos", target.api_key);
  result.video_endpoint = co_await std::move(checking);
  co_return result;
}

bool record_probe_result(NetworkMonitorService::Shared& shared, std::uint64_t start_count, models::ProbeResult result) {
  std::lock_guard lock(shared.mutex);
  // A probe of an earlier start measured another address or key.
  if (shared.state.start_count != start_count) return false;
  // The score is recomputed after the result is applied, so it includes this sample.
  apply_probe_result(shared.state, std::move(result));
  recompute_health_score(shared.state);
  return true;
}

asio::awaitable<void> network_monitor_loop(std::shared_ptr<NetworkMonitorService::Shared> shared,
                                           std::shared_ptr<std::atomic<bool>> running, NetworkMonitorTimings timings) {
  // Constructed first so that the live count drops whenever the frame is destroyed, even while it
  // is suspended.
  const LiveLoop live(shared);
  const auto started = std::chrono::steady_clock::now();
  // The first tick is due at the start, so the second probe follows the
  // first at once; later ticks keep fixed steps from the start, whatever a
  // probe took.
  for (std::int64_t tick = 0;; ++tick) {
    if (!running->load()) co_return;
    // Re-read on every pass so that each probe uses the record as it stands; start_count is saved
    // before the target is moved away.
    ProbeTarget target = probe_target(*shared);
    const std::uint64_t start_count = target.start_count;
    auto probing = run_network_probe(std::move(target), timings.request_timeout);
    std::optional<models::ProbeResult> result = co_await std::move(probing);
    if (result) record_probe_result(*shared, start_count, std::move(*result));
    // With a 30 s interval, tick 0 waits until the start time, which has already passed; tick 1
    // waits until start + 30 s, and tick 2 until start + 60 s.
    co_await platform::sleep_until(started + tick * timings.interval);
  }
}

ProbeErrorClass classify_probe_error(const platform::HttpFailure& failure) {
  if (failure.is_timeout) return {std::string(category::kTimeout), "连接超时，服务器未在 6 秒内响应"};
  if (failure.is_connect) return {std::string(category::kConnectionRefused), "连接被拒绝，请检查 API 地址是否正确"};
  // The failure text is searched for DNS, then TLS words only when neither the timeout nor the
  // connect flag is set; anything else keeps that text in the message.
  if (mentions_dns_failure(failure.text)) return {std::string(category::kDnsError), "DNS 解析失败，无法找到服务器地址"};
  if (mentions_tls_failure(failure.text)) {
    return {std::string(category::kTlsError), "TLS 握手失败，可能存在中间人或证书问题"};
  }
  return {std::string(category::kNetworkError), "网络请求异常: " + failure.text};
}

// Used by run_network_probe for non-auth, non-2xx answers from /models.
std::string_view http_error_category() { return category::kHttpError; }

}  // namespace tavik::services
