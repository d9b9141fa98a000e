/*
 * Passes each JobService operation on to the matching asynchronous storage call with the service's
 * database file, after shaping its arguments: a save first bounds the job's texts from the
 * service, the single lookup by task id and the single deletion trim the id, and the page query
 * defaults and clamps its limit. Saves and deletions also pass the shared gallery counts, which
 * may be null. emit_job_updated sends a saved job to the interface as JSON text and turns a failed
 * send into an app error.
 */
#include "services/job_service.hpp"

#include <algorithm>
#include <utility>

#include "platform/json/json_record.hpp"
#include "platform/text/unicode_trim.hpp"
#include "services/job_text_bound.hpp"
#include "storage/sqlite_store.hpp"

namespace tavik::services {

// Defaulting comes before clamping, so none gives 20, 0 gives 1, 500 gives 100, and 50 stays 50.
std::uint32_t effective_jobs_limit(std::optional<std::uint32_t> limit) {
  return std::clamp<std::uint32_t>(limit.value_or(kDefaultJobsPageLimit), 1, kMaxJobsPageLimit);
}

asio::awaitable<Result<models::GenerationJob, models::AppError>> JobService::save_job(
    platform::BlockingPool& pool, models::GenerationJob job, std::chrono::milliseconds busy_timeout) const {
  // Bounding comes before the upsert, so the stored row and the job handed back carry the same cut
  // texts; a job bounded once passes through unchanged.
  bound_job_texts(job);
  return storage::async_upsert_job(pool, database_, std::move(job), gallery_counts_, busy_timeout);
}

asio::awaitable<Result<models::JobsPage, models::AppError>> JobService::list_jobs_page(
    platform::BlockingPool& pool, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
    std::optional<models::GenerationStatus> status) const {
  return storage::async_query_jobs_page(pool, database_, effective_jobs_limit(limit), offset.value_or(0), status);
}

asio::awaitable<Result<models::JobStats, models::AppError>> JobService::get_job_stats(
    platform::BlockingPool& pool) const {
  return storage::async_count_jobs_by_status(pool, database_);
}

asio::awaitable<Result<bool, models::AppError>> JobService::delete_job(platform::BlockingPool& pool,
                                                                       std::string job_id) const {
  // Unlike batch_delete_jobs, the id is trimmed of Unicode white space first, so " job-1 " deletes
  // job-1.
  return storage::async_delete_job_if_finished(pool, database_, std::string(platform::trim_unicode_whitespace(job_id)),
                                               gallery_counts_);
}

asio::awaitable<Result<models::BatchDeleteResult, models::AppError>> JobService::batch_delete_jobs(
    platform::BlockingPool& pool, std::vector<std::string> job_ids) const {
  return storage::async_delete_jobs_if_finished(pool, database_, std::move(job_ids), gallery_counts_);
}

asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> JobService::find_job_by_tavik_task_id(
    platform::BlockingPool& pool, std::string tavik_task_id) const {
  return storage::async_find_job_by_tavik_task_id(pool, database_,
                                                  std::string(platform::trim_unicode_whitespace(tavik_task_id)));
}

asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> JobService::find_job_by_id(
    platform::BlockingPool& pool, std::string job_id) const {
  // The id is not trimmed here, unlike the task-id lookup, so a padded id finds nothing.
  return storage::async_find_job_by_id(pool, database_, std::move(job_id));
}

asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>>
JobService::list_queued_video_jobs_without_task(platform::BlockingPool& pool) const {
  return storage::async_list_queued_video_jobs_without_task(pool, database_);
}

asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> JobService::list_unfinished_image_jobs(
    platform::BlockingPool& pool) const {
  return storage::async_list_unfinished_image_jobs(pool, database_);
}

asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> JobService::list_auto_syncing_video_jobs(
    platform::BlockingPool& pool) const {
  return storage::async_list_auto_syncing_video_jobs(pool, database_);
}

Result<Unit, models::AppError> emit_job_updated(platform::AppHandle& app, const models::GenerationJob& job) {
  // The payload is the whole job written as JSON text.
  auto emitted = app.emit(kJobUpdatedEvent, json::to_text(job));
  if (!emitted) {
    // The send's own error text follows a fixed prefix; nothing about the job's stored row
    // changes.
    return make_err(models::new_app_error_from_string(models::error_code::kUnknownError,
                                                      "发送任务状态事件失败: " + emitted.error()));
  }
  return Unit{};
}

}  // namespace tavik::services
