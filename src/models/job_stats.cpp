/*
 * Turns a JobStats into JSON text through its Record's list of keys.
 */
#include "models/job_stats.hpp"

namespace tavik::models {

std::string job_stats_to_json(JobStats stats) { return json::to_text(stats); }

}  // namespace tavik::models
