#include "services/job_text_bound.hpp"

#include "platform/text/utf8.hpp"

namespace tavik::services {

void bound_job_texts(models::GenerationJob& job) {
  if (job.error) platform::cut_utf8_to(job.error->message, kMaxJobTextBytes);
  if (job.syncMessage) platform::cut_utf8_to(*job.syncMessage, kMaxJobTextBytes);
}

}  // namespace tavik::services
