#pragma once

#include <string>
#include <vector>

#include "models/generation_job.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::models {

// The argument "input" of poll_video_task: the job as the page holds it, so
// that a task can be synchronised without reading the store first.
struct PollVideoTaskInput {
  GenerationJob job;

  bool operator==(const PollVideoTaskInput&) const = default;
};

// An object or an array; anything else fails expecting the record.
Result<PollVideoTaskInput, json::Error> poll_video_task_input_from_json_value(const json::Value& value);
Result<PollVideoTaskInput, json::Error> poll_video_task_input_from_json_object(const json::Value& object);
Result<PollVideoTaskInput, json::Error> poll_video_task_input_from_json_array(
    const std::vector<json::Value>& elements);
// Appends "struct PollVideoTaskInput" to a message being built.
void expecting_poll_video_task_input(std::string& message);

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::PollVideoTaskInput> {
  using T = models::PollVideoTaskInput;
  static constexpr std::string_view name = "PollVideoTaskInput";
  static constexpr auto fields = std::make_tuple(field("job", &T::job));
};

}  // namespace tavik::json
