#pragma once

#include <optional>
#include <string>

#include "models/generation_job.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::models {

// The argument "input" of get_video_task_status. The page sends the job only
// when it holds the job of that task, so the job may be absent.
struct VideoTaskStatusInput {
  std::string taskId;
  std::optional<GenerationJob> job;

  bool operator==(const VideoTaskStatusInput&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::VideoTaskStatusInput> {
  using T = models::VideoTaskStatusInput;
  static constexpr std::string_view name = "VideoTaskStatusInput";
  static constexpr auto fields =
      std::make_tuple(field("taskId", &T::taskId), field("job", &T::job, Presence::Optional));
};
}  // namespace tavik::json
