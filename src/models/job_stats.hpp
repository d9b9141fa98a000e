#pragma once

#include <cstdint>
#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The answer of get_job_stats: all jobs, then one count per status in the
// order of GenerationStatus.
struct JobStats {
  std::uint64_t total = 0;
  std::uint64_t draft = 0;
  std::uint64_t queued = 0;
  std::uint64_t running = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t cancelled = 0;

  bool operator==(const JobStats&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::JobStats> {
  using T = models::JobStats;
  static constexpr std::string_view name = "JobStats";
  static constexpr auto fields = std::make_tuple(
      field("total", &T::total), field("draft", &T::draft), field("queued", &T::queued), field("running", &T::running),
      field("succeeded", &T::succeeded), field("failed", &T::failed), field("cancelled", &T::cancelled));
};
}  // namespace tavik::json
