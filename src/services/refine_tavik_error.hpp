#pragma once

#include "models/app_error.hpp"
#include "services/tavik_client_error.hpp"

namespace tavik::services {

// The AppError a failed call of the service finally carries: the client's
// intermediate codes become the codes a job or caller sees (401 and 403
// "invalid_api_key", 429 "rate_limited", other statuses "tavik_api_error",
// request checks "invalid_request", transport failures "network_error");
// message and detail are kept, within the bound of a job's texts
// (bound_error_texts).
models::AppError refine_tavik_error_code(TavikClientError error);

}  // namespace tavik::services
