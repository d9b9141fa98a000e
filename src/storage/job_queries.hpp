#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/app_error.hpp"
#include "models/batch_delete_result.hpp"
#include "models/generation_job.hpp"
#include "models/job_enumerations.hpp"
#include "models/job_stats.hpp"
#include "models/jobs_page.hpp"
#include "platform/result.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_count_cache.hpp"

namespace tavik::storage {

// Blocking reads and deletions of jobs; each opens its own connection and
// closes it before returning. Page bounds and id clean-up are the callers'
// business: these use their arguments as given.

Result<models::JobStats, models::AppError> count_jobs_by_status(const DatabaseFile& database);

// Most recently updated first; limit and offset are answered unchanged.
Result<models::JobsPage, models::AppError> query_jobs_page(const DatabaseFile& database, std::uint32_t limit,
                                                           std::uint32_t offset,
                                                           std::optional<models::GenerationStatus> status);

// Deletes the job (and by cascade its outputs) unless it is queued or running.
// `gallery_counts`, when given, hears how the gallery's counts changed.
Result<bool, models::AppError> delete_job_if_finished(const DatabaseFile& database, std::string_view job_id,
                                                      GalleryCountCache* gallery_counts = nullptr);

// The same for every id, in one transaction: all deletable jobs go, or none.
Result<models::BatchDeleteResult, models::AppError> delete_jobs_if_finished(
    const DatabaseFile& database, const std::vector<std::string>& job_ids, GalleryCountCache* gallery_counts = nullptr);

// The most recently updated job carrying that remote task id (trimmed here).
Result<std::optional<models::GenerationJob>, models::AppError> find_job_by_tavik_task_id(
    const DatabaseFile& database, std::string_view tavik_task_id);

// Video jobs whose automatic synchronisation was running, least recently
// changed first.
Result<std::vector<models::GenerationJob>, models::AppError> list_auto_syncing_video_jobs(const DatabaseFile& database);

// The job with that id (used exactly as given), or none.
Result<std::optional<models::GenerationJob>, models::AppError> find_job_by_id(const DatabaseFile& database,
                                                                              std::string_view job_id);

// Queued video jobs without a remote task id, least recently changed first:
// creations that a closed program never finished.
Result<std::vector<models::GenerationJob>, models::AppError> list_queued_video_jobs_without_task(
    const DatabaseFile& database);

// Queued or running image jobs, least recently changed first: a generation
// whose program ended before it stored its outcome stays so for good.
Result<std::vector<models::GenerationJob>, models::AppError> list_unfinished_image_jobs(const DatabaseFile& database);

}  // namespace tavik::storage
