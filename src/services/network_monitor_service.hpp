#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "models/network_health.hpp"
#include "models/network_monitor_state.hpp"
#include "models/probe_result.hpp"
#include "platform/async/runtime.hpp"
#include "platform/http/http_client.hpp"

namespace tavik::services {

// The monitor's pace. The program uses the defaults; tests shorten them.
struct NetworkMonitorTimings {
  // Between the starts of two probes of the loop (after the first two).
  std::chrono::milliseconds interval{30'000};
  // For each request of a probe, until the answer's head has arrived. The
  // time-out message always names the program's 6 seconds.
  std::chrono::milliseconds request_timeout{6'000};
};

// Watches the health of the connection to the service: once started with a
// base URL and a key, a background loop probes the service and records each
// result in the health state, which the network commands read. Probes use the
// base URL and key of the last start, never the settings file.
//
// One instance lives for the whole run as managed state. Copies share the
// same state.
class NetworkMonitorService {
 public:
  struct Shared {
    mutable std::mutex mutex;
    models::NetworkMonitorState state;
    // The running flag of the loop started last. The pointer is replaced
    // only under `mutex`, and the previous flag is cleared in the same step,
    // so however starts interleave only the newest loop keeps a set flag.
    // Each loop reads its own flag without the lock.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    // Loops whose coroutine still exists, whether probing or waiting.
    std::atomic<std::size_t> live_loops{0};
  };

  NetworkMonitorService();
  explicit NetworkMonitorService(NetworkMonitorTimings timings);

  const std::shared_ptr<Shared>& shared() const { return shared_; }
  const NetworkMonitorTimings& timings() const { return timings_; }
  std::size_t live_loops() const { return shared_->live_loops.load(); }

 private:
  std::shared_ptr<Shared> shared_;
  NetworkMonitorTimings timings_;
};

// Replaces the stored base URL and key (unchanged), resets the health record
// to "checking" and starts a new probe loop on the runtime; the loop of the
// previous start ends at its next tick. Never fails.
void start_monitor(NetworkMonitorService& service, platform::Runtime& runtime, std::string base_url,
                   std::string api_key);

// Clears the running flag (the loop ends at its next tick) and shows the
// record as unconfigured. The stored base URL and key and the figures stay,
// and a probe under way is still recorded.
void stop_monitor(NetworkMonitorService& service);

// The health record as the page sees it, isActive from the current flag.
models::NetworkHealth network_health_snapshot(const NetworkMonitorService& service);

// What a probe works with, copied under the lock at its start.
struct ProbeTarget {
  std::string base_url;
  std::string api_key;
  std::uint64_t start_count = 0;
};

ProbeTarget probe_target(const NetworkMonitorService::Shared& shared);

// One probe: GET <base>/models and, only after a 2xx, POST {} to
// <base>/videos, each limited to `timeout` and read no further than the
// answer's head. None when the probe cannot start (an empty key, or no HTTP
// client); every other failure is inside the result.
asio::awaitable<std::optional<models::ProbeResult>> run_network_probe(ProbeTarget target,
                                                                      std::chrono::milliseconds timeout);

// Records a result and recomputes the score under the lock, unless the
// monitor was started again since the probe began (a stop does not count);
// false when it was dropped for that reason.
bool record_probe_result(NetworkMonitorService::Shared& shared, std::uint64_t start_count, models::ProbeResult result);

// The background loop of one start: a probe at once, another as soon as that
// one is recorded, then one every interval on fixed deadlines from the loop's
// start, until its flag is found cleared at the start of a pass.
asio::awaitable<void> network_monitor_loop(std::shared_ptr<NetworkMonitorService::Shared> shared,
                                           std::shared_ptr<std::atomic<bool>> running, NetworkMonitorTimings timings);

struct ProbeErrorClass {
  std::string category;
  std::string message;
};

// A request without an answer: a time-out first, then a connection that could
// not be established (name lookup included), then the words of the failure's
// own text. The order differs from the service client's classification, which
// looks at the words before the connection.
ProbeErrorClass classify_probe_error(const platform::HttpFailure& failure);

// "http_error".
std::string_view http_error_category();

}  // namespace tavik::services
