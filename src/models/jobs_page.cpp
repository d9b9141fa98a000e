/*
 * Turns a JobsPage, its items included, into JSON text through its Record.
 */
#include "models/jobs_page.hpp"

namespace tavik::models {

std::string jobs_page_to_json(JobsPage page) { return json::to_text(page); }

}  // namespace tavik::models
