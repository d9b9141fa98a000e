/*
 * Wraps the deleted flag in a DeleteJobResult and returns its JSON text.
 */
#include "models/delete_job_result.hpp"

namespace tavik::models {

std::string delete_job_result_to_json(bool deleted) { return json::to_text(DeleteJobResult{deleted}); }

}  // namespace tavik::models
