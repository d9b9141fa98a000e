/*
 * Three readers turn a JSON value, an object or an array of elements into a VideoTaskStatusInput
 * through the same generic record reader; the last function appends that record's expectation text
 * to a message.
 */
#include "models/video_task_status_input.hpp"

namespace tavik::models {

Result<VideoTaskStatusInput, json::Error> video_task_status_input_from_json_value(const json::Value& value) {
  return json::read_from_value<VideoTaskStatusInput>(value);
}

Result<VideoTaskStatusInput, json::Error> video_task_status_input_from_json_object(const json::Value& object) {
  return json::read_from_value<VideoTaskStatusInput>(object);
}

Result<VideoTaskStatusInput, json::Error> video_task_status_input_from_json_array(
    const std::vector<json::Value>& elements) {
  // The elements are first wrapped in one array Value, so the record reader alone decides how an
  // array maps onto taskId and job.
  return json::read_from_value<VideoTaskStatusInput>(json::Value(elements));
}

void expecting_video_task_status_input(std::string& message) {
  json::append_record_expectation<VideoTaskStatusInput>(message);
}

}  // namespace tavik::models
