#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "models/network_health.hpp"
#include "models/network_monitor_state.hpp"
#include "models/probe_result.hpp"

namespace tavik::services {

// How the network monitor turns probe results into its health record. Plain
// computations on a state the caller has locked; the only outside value read
// is the time of a recorded probe.
//
// The floating-point forms below are deliberate and pinned by tests: this file
// is compiled without floating-point contraction, so that no fused
// multiply-add changes a truncated figure.

// Records one probe: the sample window, the last latency, status code, error
// and check, the consecutive-failure count and the advice. The caller calls
// recompute_health_score right after, under the same lock.
void apply_probe_result(models::NetworkMonitorState& state, models::ProbeResult result,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The mean latency, the stability score and the status from the samples and
// the last recorded failure.
void recompute_health_score(models::NetworkMonitorState& state);

// The successful samples, oldest first; pointers into the window, valid while
// the lock is held and the window unchanged.
std::vector<const models::NetworkSample*> successful_samples(const std::deque<models::NetworkSample>& samples);

// trunc((1 - failed / total) * 40) in double precision, so 4 of 5 failed gives
// 7 rather than 8. total must not be 0.
std::uint32_t success_points(std::size_t total, std::size_t failed);

// The mean of the successful samples, newest weighted 1 and each older one 0.8
// times the next newer, truncated; none without successful samples.
std::optional<std::uint32_t> weighted_mean_latency(const std::vector<const models::NetworkSample*>& successful);

// 60 up to 200 ms, 40 up to 500, 20 up to 1000, else 10.
std::uint32_t latency_points(std::uint32_t mean_ms);

// The advice for a failure of the model query, by its category.
std::string failure_recommendation(const std::optional<std::string>& category,
                                   std::optional<std::uint16_t> status_code);

// The state as the page sees it; is_active is the running flag of the
// current loop.
models::NetworkHealth health_from_state(const models::NetworkMonitorState& state, bool is_active);

}  // namespace tavik::services
