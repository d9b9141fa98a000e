/*
 * Wraps the stopped flag in a StopPollingResult and turns it into JSON text.
 */
#include "models/stop_polling_result.hpp"

namespace tavik::models {

std::string stop_polling_result_to_json(bool stopped) { return json::to_text(StopPollingResult{stopped}); }

}  // namespace tavik::models
