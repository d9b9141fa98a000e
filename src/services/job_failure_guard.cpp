/*
 * Wraps a job's coroutine so that any exception it throws ends in a failed job instead of escaping
 * the detached task.
 */
#include "services/job_failure_guard.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "services/job_construction.hpp"

namespace tavik::services {

asio::awaitable<models::GenerationJob> guard_job_outcome(asio::awaitable<models::GenerationJob> work,
                                                         models::GenerationJob fallback,
                                                         std::string_view crash_prefix) {
  // A successful run returns from inside the try, so the code after the handlers is reached only
  // through a catch, and crash then always holds a value.
  std::optional<std::string> crash;
  try {
    co_return co_await std::move(work);
  } catch (const std::exception& error) {
    crash = error.what();
  } catch (...) {
    // An exception not derived from std::exception carries no text, so it gets a fixed one.
    crash = "unknown exception";
  }
  std::string message(crash_prefix);
  message += *crash;
  co_return mark_job_failed(std::move(fallback),
                            models::new_app_error_from_string(models::error_code::kUnknownError, std::move(message)));
}

}  // namespace tavik::services
