/*
 * Turns a TestConnectionResult into JSON text through its Record.
 */
#include "models/test_connection_result.hpp"

namespace tavik::models {

std::string test_connection_result_to_json(TestConnectionResult result) { return json::to_text(result); }

}  // namespace tavik::models
