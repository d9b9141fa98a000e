#pragma once

#include <cstddef>

#include "models/generation_job.hpp"
#include "services/tavik_api_client.hpp"

namespace tavik::services {

// The most bytes a job's error message or synchronisation message keeps.
// Those texts come from the service's answers (and come back from the
// interface with the jobs it was shown), so they share the answers' bound;
// a job stored and announced with them stays within it.
inline constexpr std::size_t kMaxJobTextBytes = kMaxApiAnswerBytes;

// Cuts the job's error message and synchronisation message to
// kMaxJobTextBytes, each at the last whole character within the bound.
// Every other field stays as it is.
void bound_job_texts(models::GenerationJob& job);

}  // namespace tavik::services
