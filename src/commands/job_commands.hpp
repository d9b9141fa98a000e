#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/batch_delete_result.hpp"
#include "models/delete_job_result.hpp"
#include "models/job_enumerations.hpp"
#include "models/job_stats.hpp"
#include "models/jobs_page.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/result.hpp"
#include "services/job_service.hpp"

namespace tavik::commands {

// The most distinct ids one batch deletion takes.
inline constexpr std::size_t kMaxBatchDeleteIds = 100;

// The service is taken by value: it is only a path, and a copy cannot dangle
// while the command waits on the pool.

asio::awaitable<Result<models::JobsPage, models::AppError>> list_jobs_page(
    platform::BlockingPool& pool, services::JobService job_service, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset, std::optional<models::GenerationStatus> status);

asio::awaitable<Result<models::JobStats, models::AppError>> get_job_stats(platform::BlockingPool& pool,
                                                                          services::JobService job_service);

// Refuses an id that is blank after trimming ("任务 ID 不能为空").
asio::awaitable<Result<models::DeleteJobResult, models::AppError>> delete_job(platform::BlockingPool& pool,
                                                                              services::JobService job_service,
                                                                              std::string job_id);

// Trims every id, drops blank ones and repeats; refuses an empty result
// ("至少选择一个任务") and more than 100 distinct ids ("单次最多删除 100 个任务").
asio::awaitable<Result<models::BatchDeleteResult, models::AppError>> batch_delete_jobs(
    platform::BlockingPool& pool, services::JobService job_service, std::vector<std::string> job_ids);

// The distinct non-blank ids of the list, trimmed, in first-seen order.
std::vector<std::string> clean_job_ids(const std::vector<std::string>& job_ids);

}  // namespace tavik::commands
