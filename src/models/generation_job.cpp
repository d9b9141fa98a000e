/*
 * Converts a GenerationJob to and from JSON: into a caller's writer, into standalone text, or back
 * from an already parsed value.
 */
#include "models/generation_job.hpp"

namespace tavik::models {

void generation_job_to_json(const GenerationJob& job, json::Writer& writer) { json::write_value(writer, job); }

// Returns JSON text, not a json::Value.
std::string generation_job_to_json_value(GenerationJob job) { return json::to_text(job); }

Result<GenerationJob, json::Error> generation_job_from_json_value(const json::Value& value) {
  return json::read_from_value<GenerationJob>(value);
}

}  // namespace tavik::models
