#pragma once

// The store operations as the asynchronous side uses them: each runs one
// blocking operation of this module as one task of the blocking-task pool
// and is awaited without holding a runtime worker.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/batch_delete_result.hpp"
#include "models/gallery_page.hpp"
#include "models/generation_job.hpp"
#include "models/job_enumerations.hpp"
#include "models/job_stats.hpp"
#include "models/jobs_page.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/async/blocking_task_error.hpp"
#include "platform/result.hpp"
#include "storage/database_file.hpp"
#include "storage/database_gate.hpp"
#include "storage/gallery_count_cache.hpp"
#include "storage/gallery_query.hpp"
#include "storage/job_persistence.hpp"
#include "storage/job_queries.hpp"
#include "storage/recorded_output_paths.hpp"

namespace tavik::storage {

// "数据库后台任务失败: " and the pool's description of a task that never
// returned (cancelled, or ended by an exception).
models::AppError blocking_task_failure(const platform::BlockingTaskError& error);

// Runs `operation` (returning Result<T, AppError>) on the pool once the
// database gate lets it through; the caller waits its turn without a thread.
// Its own AppError passes through untouched; only a task that did not
// complete is turned into an error here.
template <class T, class F>
asio::awaitable<Result<T, models::AppError>> run_store_operation(platform::BlockingPool& pool, F operation) {
  platform::AsyncGate& gate = database_gate();
  const platform::GatePass pass = co_await gate.enter();
  auto outcome = co_await pool.run(std::move(operation));
  if (!outcome) co_return make_err(blocking_task_failure(outcome.error()));
  co_return std::move(outcome).value();
}

// run_store_operation for an operation that writes: it waits for the write
// gate first, so that no two writes of this process contend for SQLite's
// lock (see database_write_gate). The time spent in that line is not taken
// from its busy timeout: our own writes only take turns, and on a slow disk
// hundreds of them in line outlast any timeout. Each write still gets the
// whole timeout for a lock that another program holds once its turn comes.
template <class T, class F>
asio::awaitable<Result<T, models::AppError>> run_store_write(platform::BlockingPool& pool, F operation) {
  platform::AsyncGate& gate = database_write_gate();
  const platform::GatePass pass = co_await gate.enter();
  co_return co_await run_store_operation<T>(pool, std::move(operation));
}

// The writes and the gallery page take the gallery's counts kept in memory,
// shared by the task while it runs; none (null) leaves them out.

// Saves the job and hands it back unchanged; `busy_timeout` as upsert_job.
asio::awaitable<Result<models::GenerationJob, models::AppError>> async_upsert_job(
    platform::BlockingPool& pool, DatabaseFile database, models::GenerationJob job,
    std::shared_ptr<GalleryCountCache> gallery_counts = nullptr, std::chrono::milliseconds busy_timeout = kBusyTimeout);

asio::awaitable<Result<models::JobStats, models::AppError>> async_count_jobs_by_status(platform::BlockingPool& pool,
                                                                                       DatabaseFile database);

asio::awaitable<Result<models::JobsPage, models::AppError>> async_query_jobs_page(
    platform::BlockingPool& pool, DatabaseFile database, std::uint32_t limit, std::uint32_t offset,
    std::optional<models::GenerationStatus> status);

asio::awaitable<Result<bool, models::AppError>> async_delete_job_if_finished(
    platform::BlockingPool& pool, DatabaseFile database, std::string job_id,
    std::shared_ptr<GalleryCountCache> gallery_counts = nullptr);

asio::awaitable<Result<models::BatchDeleteResult, models::AppError>> async_delete_jobs_if_finished(
    platform::BlockingPool& pool, DatabaseFile database, std::vector<std::string> job_ids,
    std::shared_ptr<GalleryCountCache> gallery_counts = nullptr);

asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> async_find_job_by_tavik_task_id(
    platform::BlockingPool& pool, DatabaseFile database, std::string tavik_task_id);

asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> async_find_job_by_id(
    platform::BlockingPool& pool, DatabaseFile database, std::string job_id);
asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> async_list_queued_video_jobs_without_task(
    platform::BlockingPool& pool, DatabaseFile database);
asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> async_list_auto_syncing_video_jobs(
    platform::BlockingPool& pool, DatabaseFile database);
asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> async_list_unfinished_image_jobs(
    platform::BlockingPool& pool, DatabaseFile database);

asio::awaitable<Result<models::GalleryPage, models::AppError>> async_query_gallery_page(
    platform::BlockingPool& pool, DatabaseFile database, std::uint32_t limit, std::uint32_t offset,
    std::optional<models::GenerationOutputType> type, std::shared_ptr<GalleryCountCache> gallery_counts = nullptr);

asio::awaitable<Result<std::vector<RecordedOutput>, models::AppError>> async_find_recorded_outputs(
    platform::BlockingPool& pool, DatabaseFile database, std::vector<std::string> paths);

}  // namespace tavik::storage
