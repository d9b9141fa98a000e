/*
 * Reads a TestConnectionInput from JSON through its Record, and adds that record's expected shape
 * to an error message.
 */
#include "models/test_connection_input.hpp"

namespace tavik::models {

Result<TestConnectionInput, json::Error> test_connection_input_from_json_value(const json::Value& value) {
  return json::read_from_value<TestConnectionInput>(value);
}

Result<TestConnectionInput, json::Error> test_connection_input_from_json_object(const json::Value& object) {
  return json::read_from_value<TestConnectionInput>(object);
}

// The elements are first wrapped into a single Value, so an array meets the same record reader as
// an object does.
Result<TestConnectionInput, json::Error> test_connection_input_from_json_array(
    const std::vector<json::Value>& elements) {
  return json::read_from_value<TestConnectionInput>(json::Value(elements));
}

void expecting_test_connection_input(std::string& message) {
  json::append_record_expectation<TestConnectionInput>(message);
}

}  // namespace tavik::models
