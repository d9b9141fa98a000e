/*
 * Wraps each blocking store operation as an awaitable. The public async_ functions hand a database
 * file, the operation's function and its arguments to run_query or run_write. These bundle
 * everything into a lambda that owns its own copies and pass it to run_store_operation or
 * run_store_write. Reads wait only on the database gate, while async_upsert_job and both deletes
 * wait on the write gate first. Errors the operation returns pass through unchanged; a task the
 * pool did not finish becomes an AppError through blocking_task_failure.
 */
#include "storage/sqlite_store.hpp"
#include "models/unexpected_failure.hpp"

namespace tavik::storage {

// Called by run_store_operation when the pool reports that the task did not finish. It carries the
// same kDatabaseError code as an SQLite failure mapped by map_database_error, with the pool's text
// after the fixed prefix.
models::AppError blocking_task_failure(const platform::BlockingTaskError& error) {
  return models::new_app_error_from_string(models::error_code::kDatabaseError,
                                           "数据库后台任务失败: " + models::unexpected_failure_text(error));
}

namespace {

// What a task's own copy of an argument hands its query: the value itself,
// or the pointer that a shared argument keeps alive while the task runs.
template <class A>
const A& pass(const A& arg) {
  return arg;
}
template <class A>
A* pass(const std::shared_ptr<A>& arg) {
  // Partial ordering picks this overload for any shared_ptr argument because it is more
  // specialised. The query therefore gets a raw pointer, null when no cache was given, and the
  // lambda's copy of the shared_ptr keeps that pointer valid until the task ends.
  return arg.get();
}

// Runs `query` with the database path and the arguments on the pool. The path
// copy and the arguments move into the task, so the task owns everything it
// touches. None of the forms is a coroutine itself: handing back the awaitable
// of run_store_operation spares a second frame, and with it GCC 12's trouble
// with temporaries inside co_await expressions.
template <class T, class Query, class... Args>
asio::awaitable<Result<T, models::AppError>> run_query(platform::BlockingPool& pool, DatabaseFile database, Query query,
                                                       Args... args) {
  // The pack is init-captured by move, so a string or vector argument is moved once into the
  // lambda. The lambda is not mutable, so pass hands each argument to the query as a const
  // reference or as a raw pointer.
  auto task = [database = std::move(database), query, ... args = std::move(args)] {
    return query(database, pass(args)...);
  };
  return run_store_operation<T>(pool, std::move(task));
}

// The same for an operation that writes.
template <class T, class Query, class... Args>
asio::awaitable<Result<T, models::AppError>> run_write(platform::BlockingPool& pool, DatabaseFile database, Query query,
                                                       Args... args) {
  auto task = [database = std::move(database), query, ... args = std::move(args)] {
    return query(database, pass(args)...);
  };
  // This differs from run_query only here: run_store_write first waits on the write gate, then on
  // the database gate.
  return run_store_write<T>(pool, std::move(task));
}

}  // namespace

asio::awaitable<Result<models::GenerationJob, models::AppError>> async_upsert_job(
    platform::BlockingPool& pool, DatabaseFile database, models::GenerationJob job,
    std::shared_ptr<GalleryCountCache> gallery_counts, std::chrono::milliseconds busy_timeout) {
  // Written out by hand because the result is the job itself and not what upsert_job returns. The
  // lambda is mutable so that its own copy of the job can be moved out at the end.
  auto save = [database = std::move(database), job = std::move(job), gallery_counts = std::move(gallery_counts),
               busy_timeout]() mutable -> Result<models::GenerationJob, models::AppError> {
    auto saved = upsert_job(database, job, gallery_counts.get(), busy_timeout);
    // On failure the AppError from upsert_job is returned unchanged and the job is dropped.
    if (!saved) return make_err(std::move(saved).error());
    // On success the caller gets back the lambda's copy of the job; the value of `saved` is not
    // used.
    return std::move(job);
  };
  // As a write, this waits on the write gate as well as the database gate.
  return run_store_write<models::GenerationJob>(pool, std::move(save));
}

asio::awaitable<Result<models::JobStats, models::AppError>> async_count_jobs_by_status(platform::BlockingPool& pool,
                                                                                       DatabaseFile database) {
  // A read with no arguments beyond the database, so only the database gate is taken.
  return run_query<models::JobStats>(pool, std::move(database), &count_jobs_by_status);
}

asio::awaitable<Result<models::JobsPage, models::AppError>> async_query_jobs_page(
    platform::BlockingPool& pool, DatabaseFile database, std::uint32_t limit, std::uint32_t offset,
    std::optional<models::GenerationStatus> status) {
  // limit, offset and status are copied into the task unchanged; any bounds on them are left to
  // query_jobs_page.
  return run_query<models::JobsPage>(pool, std::move(database), &query_jobs_page, limit, offset, status);
}

asio::awaitable<Result<bool, models::AppError>> async_delete_job_if_finished(
    platform::BlockingPool& pool, DatabaseFile database, std::string job_id,
    std::shared_ptr<GalleryCountCache> gallery_counts) {
  // A delete, so it goes through run_write. job_id reaches delete_job_if_finished by const
  // reference and the cache as a raw pointer.
  return run_write<bool>(pool, std::move(database), &delete_job_if_finished, std::move(job_id),
                         std::move(gallery_counts));
}

asio::awaitable<Result<models::BatchDeleteResult, models::AppError>> async_delete_jobs_if_finished(
    platform::BlockingPool& pool, DatabaseFile database, std::vector<std::string> job_ids,
    std::shared_ptr<GalleryCountCache> gallery_counts) {
  // Same as the single delete: the whole id vector moves into the task and the write gate is taken
  // once for the batch.
  return run_write<models::BatchDeleteResult>(pool, std::move(database), &delete_jobs_if_finished, std::move(job_ids),
                                              std::move(gallery_counts));
}

asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> async_find_job_by_tavik_task_id(
    platform::BlockingPool& pool, DatabaseFile database, std::string tavik_task_id) {
  return run_query<std::optional<models::GenerationJob>>(pool, std::move(database), &find_job_by_tavik_task_id,
                                                         std::move(tavik_task_id));
}

asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> async_find_job_by_id(
    platform::BlockingPool& pool, DatabaseFile database, std::string job_id) {
  return run_query<std::optional<models::GenerationJob>>(pool, std::move(database), &find_job_by_id, std::move(job_id));
}

asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> async_list_queued_video_jobs_without_task(
    platform::BlockingPool& pool, DatabaseFile database) {
  return run_query<std::vector<models::GenerationJob>>(pool, std::move(database), &list_queued_video_jobs_without_task);
}

asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> async_list_auto_syncing_video_jobs(
    platform::BlockingPool& pool, DatabaseFile database) {
  return run_query<std::vector<models::GenerationJob>>(pool, std::move(database), &list_auto_syncing_video_jobs);
}

asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> async_list_unfinished_image_jobs(
    platform::BlockingPool& pool, DatabaseFile database) {
  return run_query<std::vector<models::GenerationJob>>(pool, std::move(database), &list_unfinished_image_jobs);
}

asio::awaitable<Result<models::GalleryPage, models::AppError>> async_query_gallery_page(
    platform::BlockingPool& pool, DatabaseFile database, std::uint32_t limit, std::uint32_t offset,
    std::optional<models::GenerationOutputType> type, std::shared_ptr<GalleryCountCache> gallery_counts) {
  // A read that still takes the cache. It waits on the database gate only, and the cache is shared
  // into the task the same way as for the writes.
  return run_query<models::GalleryPage>(pool, std::move(database), &query_gallery_page, limit, offset, type,
                                        std::move(gallery_counts));
}

asio::awaitable<Result<std::vector<RecordedOutput>, models::AppError>> async_find_recorded_outputs(
    platform::BlockingPool& pool, DatabaseFile database, std::vector<std::string> paths) {
  // The path list moves into the task; find_recorded_outputs sees it as a const reference.
  return run_query<std::vector<RecordedOutput>>(pool, std::move(database), &find_recorded_outputs, std::move(paths));
}

}  // namespace tavik::storage
