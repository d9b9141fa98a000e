#pragma once

#include <string>

#include "models/generation_job.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::models {

// The argument "input" of poll_video_task: the job as the page holds it, so
// that a task can be synchronised without reading the store first.
struct PollVideoTaskInput {
  GenerationJob job;

  bool operator==(const PollVideoTaskInput&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::PollVideoTaskInput> {
  using T = models::PollVideoTaskInput;
  static constexpr std::string_view name = "PollVideoTaskInput";
  static constexpr auto fields = std::make_tuple(field("job", &T::job));
};

}  // namespace tavik::json
