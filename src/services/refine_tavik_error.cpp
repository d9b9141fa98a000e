/*
 * Turns a failed service call into the final AppError: for an API error the HTTP status picks the
 * caller-facing code, for decode and transport errors the client code maps to a fixed one, and the
 * message and detail texts are then cut to the bound a job's texts keep.
 */
#include "services/refine_tavik_error.hpp"

#include <utility>

#include "services/job_text_bound.hpp"

namespace tavik::services {

models::AppError refine_tavik_error_code(TavikClientError error) {
  ClientAppError converted = tavik_client_error_to_app_error(std::move(error));
  models::AppError& app_error = converted.error;
  namespace code = models::error_code;
  // Any code other than these three client codes passes through unchanged.
  if (app_error.code == client_error_code::kApiError) {
    // A missing status counts as 0 and falls to kTavikApiError; 429, for example, gives
    // kRateLimited.
    const std::uint16_t status = converted.status.value_or(0);
    if (status == 401 || status == 403) {
      app_error.code = code::kInvalidApiKey;
    } else if (status == 429) {
      app_error.code = code::kRateLimited;
    } else {
      app_error.code = code::kTavikApiError;
    }
  } else if (app_error.code == client_error_code::kDecodeError) {
    app_error.code = code::kInvalidRequest;
  } else if (app_error.code == client_error_code::kTransportError) {
    app_error.code = code::kNetworkError;
  }
  // An answer may carry megabytes of text; whoever stores or shows the error
  // needs only its readable start.
  bound_error_texts(app_error);
  return std::move(app_error);
}

}  // namespace tavik::services
