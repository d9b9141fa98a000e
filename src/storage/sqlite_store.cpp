#include "storage/sqlite_store.hpp"

namespace tavik::storage {

models::AppError blocking_task_failure(const platform::BlockingTaskError& error) {
  return models::new_app_error_from_string(models::error_code::kDatabaseError,
                                           "数据库后台任务失败: " + error.describe());
}

// Each form moves its path copy and arguments into the task, so the task
// owns everything it touches. The awaitable is made before it is awaited:
// GCC 12 destroys temporaries created inside a co_await expression twice.

asio::awaitable<Result<models::GenerationJob, models::AppError>> async_upsert_job(platform::BlockingPool& pool,
                                                                                   std::filesystem::path database,
                                                                                   models::GenerationJob job) {
  auto save = [database = std::move(database),
               job = std::move(job)]() mutable -> Result<models::GenerationJob, models::AppError> {
    auto saved = upsert_job(database, job);
    if (!saved) return make_err(std::move(saved).error());
    return std::move(job);
  };
  auto op = run_store_operation<models::GenerationJob>(pool, std::move(save));
  co_return co_await std::move(op);
}

asio::awaitable<Result<models::JobStats, models::AppError>> async_count_jobs_by_status(
    platform::BlockingPool& pool, std::filesystem::path database) {
  auto count = [database = std::move(database)] { return count_jobs_by_status(database); };
  auto op = run_store_operation<models::JobStats>(pool, std::move(count));
  co_return co_await std::move(op);
}

asio::awaitable<Result<models::JobsPage, models::AppError>> async_query_jobs_page(
    platform::BlockingPool& pool, std::filesystem::path database, std::uint32_t limit, std::uint32_t offset,
    std::optional<models::GenerationStatus> status) {
  auto query = [database = std::move(database), limit, offset, status] {
    return query_jobs_page(database, limit, offset, status);
  };
  auto op = run_store_operation<models::JobsPage>(pool, std::move(query));
  co_return co_await std::move(op);
}

asio::awaitable<Result<bool, models::AppError>> async_delete_job_if_finished(platform::BlockingPool& pool,
                                                                              std::filesystem::path database,
                                                                              std::string job_id) {
  auto remove = [database = std::move(database), job_id = std::move(job_id)] {
    return delete_job_if_finished(database, job_id);
  };
  auto op = run_store_operation<bool>(pool, std::move(remove));
  co_return co_await std::move(op);
}

asio::awaitable<Result<models::BatchDeleteResult, models::AppError>> async_delete_jobs_if_finished(
    platform::BlockingPool& pool, std::filesystem::path database, std::vector<std::string> job_ids) {
  auto remove = [database = std::move(database), job_ids = std::move(job_ids)] {
    return delete_jobs_if_finished(database, job_ids);
  };
  auto op = run_store_operation<models::BatchDeleteResult>(pool, std::move(remove));
  co_return co_await std::move(op);
}

asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> async_find_job_by_tavik_task_id(
    platform::BlockingPool& pool, std::filesystem::path database, std::string tavik_task_id) {
  auto find = [database = std::move(database), tavik_task_id = std::move(tavik_task_id)] {
    return find_job_by_tavik_task_id(database, tavik_task_id);
  };
  auto op = run_store_operation<std::optional<models::GenerationJob>>(pool, std::move(find));
  co_return co_await std::move(op);
}

asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> async_list_auto_syncing_video_jobs(
    platform::BlockingPool& pool, std::filesystem::path database) {
  auto list = [database = std::move(database)] { return list_auto_syncing_video_jobs(database); };
  auto op = run_store_operation<std::vector<models::GenerationJob>>(pool, std::move(list));
  co_return co_await std::move(op);
}

asio::awaitable<Result<models::GalleryPage, models::AppError>> async_query_gallery_page(
    platform::BlockingPool& pool, std::filesystem::path database, std::uint32_t limit, std::uint32_t offset,
    std::optional<models::GenerationOutputType> type) {
  auto query = [database = std::move(database), limit, offset, type] {
    return query_gallery_page(database, limit, offset, type);
  };
  auto op = run_store_operation<models::GalleryPage>(pool, std::move(query));
  co_return co_await std::move(op);
}

}  // namespace tavik::storage
