/*
 * Reads a PollVideoTaskInput from JSON through its Record, and adds that record's expected shape
 * to an error message.
 */
#include "models/poll_video_task_input.hpp"

namespace tavik::models {

Result<PollVideoTaskInput, json::Error> poll_video_task_input_from_json_value(const json::Value& value) {
  return json::read_from_value<PollVideoTaskInput>(value);
}

Result<PollVideoTaskInput, json::Error> poll_video_task_input_from_json_object(const json::Value& object) {
  return json::read_from_value<PollVideoTaskInput>(object);
}

// The elements are first wrapped into a single Value, so an array meets the same record reader as
// an object does.
Result<PollVideoTaskInput, json::Error> poll_video_task_input_from_json_array(
    const std::vector<json::Value>& elements) {
  return json::read_from_value<PollVideoTaskInput>(json::Value(elements));
}

void expecting_poll_video_task_input(std::string& message) {
  json::append_record_expectation<PollVideoTaskInput>(message);
}

}  // namespace tavik::models
