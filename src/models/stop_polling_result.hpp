#pragma once

#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The answer of stop_video_task_polling. Stopping a job that nothing is
// synchronising is not an error; the flag tells the two cases apart.
struct StopPollingResult {
  bool stopped = false;

  bool operator==(const StopPollingResult&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::StopPollingResult> {
  static constexpr std::string_view name = "StopPollingResult";
  static constexpr auto fields = std::make_tuple(field("stopped", &models::StopPollingResult::stopped));
};
}  // namespace tavik::json
