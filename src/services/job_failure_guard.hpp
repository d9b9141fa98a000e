#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "models/generation_job.hpp"

namespace tavik::services {

// The job that `work` ends with; when it throws instead, `fallback` marked
// failed with "unknown_error" and the message `crash_prefix` followed by the
// exception's text. Detached tasks report to nobody, so without this an
// unforeseen exception would vanish and leave its job unfinished for good.
asio::awaitable<models::GenerationJob> guard_job_outcome(asio::awaitable<models::GenerationJob> work,
                                                         models::GenerationJob fallback, std::string_view crash_prefix);

}  // namespace tavik::services
