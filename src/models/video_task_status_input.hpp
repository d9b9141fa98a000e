#pragma once

#include <optional>
#include <string>
#include <vector>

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

// An object or an array; anything else fails expecting the record.
Result<VideoTaskStatusInput, json::Error> video_task_status_input_from_json_value(const json::Value& value);
Result<VideoTaskStatusInput, json::Error> video_task_status_input_from_json_object(const json::Value& object);
Result<VideoTaskStatusInput, json::Error> video_task_status_input_from_json_array(
    const std::vector<json::Value>& elements);
// Appends "struct VideoTaskStatusInput" to a message being built.
void expecting_video_task_status_input(std::string& message);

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
