#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/job_service.hpp"

namespace tavik::services {

// Refuses one save before it reaches the store, or lets it through (none).
using SaveFault = std::optional<models::AppError> (*)(platform::AppHandle&);

// Saves `job` for a result that exists nowhere else (files already written,
// a task already created on the service). While the store refuses because
// another program holds the database past the busy timeout, it tries again
// every few seconds (LockedSaveRetry) until the save lands or the program
// ends; the program's end also ends a wait between two attempts at once.
// Answers the store's last word (the saved job, or a failure of another
// kind), or none when the program ended first; the save is then named on
// the standard error stream (PendingResultSaves), as it is when the program
// ends at once under it. `fault`, when given, is asked before every attempt
// (tests' SyncSaveFaults).
asio::awaitable<std::optional<Result<models::GenerationJob, models::AppError>>> save_outlasting_locks(
    platform::AppHandle& app, const JobService& jobs, const models::GenerationJob& job, SaveFault fault = nullptr);

}  // namespace tavik::services
