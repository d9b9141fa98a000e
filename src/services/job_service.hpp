#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/batch_delete_result.hpp"
#include "models/generation_job.hpp"
#include "models/job_enumerations.hpp"
#include "models/job_stats.hpp"
#include "models/jobs_page.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_count_cache.hpp"

namespace tavik::services {

// The job list's page size when none is asked for, and the most it serves.
inline constexpr std::uint32_t kDefaultJobsPageLimit = 20;
inline constexpr std::uint32_t kMaxJobsPageLimit = 100;

// The page limit actually used: the default when none is given, then at
// least 1 and at most kMaxJobsPageLimit.
std::uint32_t effective_jobs_limit(std::optional<std::uint32_t> limit);

// How the rest of the program reaches the stored jobs. It holds the
// database file (see storage::DatabaseFile) and the gallery's counts that
// it shares with the gallery service; every operation waits its turn in the
// store's database gate, then copies the file's path and pin into one task
// of the blocking-task pool, which opens its own connection. Copies are
// equivalent, and any number may be used at once from any thread.
//
// Each operation's path copy and arguments are taken when it is called, so
// the service may go away before the returned awaitable is awaited.
class JobService {
 public:
  // Its saves and deletions keep `gallery_counts` current; without them the
  // gallery notices the change by the file and counts afresh.
  explicit JobService(storage::DatabaseFile database,
                      std::shared_ptr<storage::GalleryCountCache> gallery_counts = nullptr)
      : database_(std::move(database)), gallery_counts_(std::move(gallery_counts)) {}

  const std::filesystem::path& database_path() const { return database_.path; }

  // Stores the job with its outputs in one transaction and hands back what
  // it stored: the job, unchanged but for the texts from the service that
  // pass kMaxJobTextBytes, which are cut and marked (bound_job_texts). Announces
  // nothing: see emit_job_updated, which callers give the job handed back.
  // `busy_timeout` is its connection's (see storage::open_connection).
  asio::awaitable<Result<models::GenerationJob, models::AppError>> save_job(
      platform::BlockingPool& pool, models::GenerationJob job,
      std::chrono::milliseconds busy_timeout = storage::kBusyTimeout) const;

  // Newest change first. limit: none gives 20, 0 gives 1, above 100 gives
  // 100; offset: none gives 0, no upper bound. The page answers the values
  // used.
  asio::awaitable<Result<models::JobsPage, models::AppError>> list_jobs_page(
      platform::BlockingPool& pool, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
      std::optional<models::GenerationStatus> status) const;

  asio::awaitable<Result<models::JobStats, models::AppError>> get_job_stats(platform::BlockingPool& pool) const;

  // Deletes the job whose id is `job_id` with its surrounding white space
  // removed, unless it is queued or running; true when it was deleted.
  asio::awaitable<Result<bool, models::AppError>> delete_job(platform::BlockingPool& pool, std::string job_id) const;

  // Deletes every finished job of the list in one transaction, or none when
  // the store fails. The ids are used as given.
  asio::awaitable<Result<models::BatchDeleteResult, models::AppError>> batch_delete_jobs(
      platform::BlockingPool& pool, std::vector<std::string> job_ids) const;

  // The most recently updated job with that remote task id (trimmed).
  asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> find_job_by_tavik_task_id(
      platform::BlockingPool& pool, std::string tavik_task_id) const;

  // Queued or running video jobs still marked auto-syncing with a task id,
  // least recently changed first: what start-up recovery takes up again.
  asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> list_auto_syncing_video_jobs(
      platform::BlockingPool& pool) const;

  // The job with exactly that id, or none.
  asio::awaitable<Result<std::optional<models::GenerationJob>, models::AppError>> find_job_by_id(
      platform::BlockingPool& pool, std::string job_id) const;

  // Queued video jobs that never obtained a remote task id.
  asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> list_queued_video_jobs_without_task(
      platform::BlockingPool& pool) const;

  // Queued or running image jobs, least recently changed first.
  asio::awaitable<Result<std::vector<models::GenerationJob>, models::AppError>> list_unfinished_image_jobs(
      platform::BlockingPool& pool) const;

 private:
  storage::DatabaseFile database_;
  std::shared_ptr<storage::GalleryCountCache> gallery_counts_;
};

// The name of the one event the interface listens to for job changes.
inline constexpr std::string_view kJobUpdatedEvent = "generation://job-updated";

// Announces a saved job to the interface with the whole job as payload.
// Saving and announcing are separate so that each caller decides whether a
// failed announcement matters; the job stays saved either way.
Result<Unit, models::AppError> emit_job_updated(platform::AppHandle& app, const models::GenerationJob& job);

}  // namespace tavik::services
