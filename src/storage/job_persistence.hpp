#pragma once

#include <chrono>
#include <filesystem>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "platform/result.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_count_cache.hpp"

namespace tavik::storage {

// Saves the job and replaces its stored outputs with its `outputs`, all in
// one transaction: on any failure the stored job stays exactly as it was.
//
// Every output must carry the job's own id as its jobId. One that names
// another job is refused ("database_error") before the database is touched:
// storing it under this job would make the saved job differ from the one the
// caller holds, and storing it under the other job would change that job
// behind its owner's back.
//
// `gallery_counts`, when given, hears how the save changed the gallery's
// counts once it has committed. `busy_timeout` is its connection's (see
// open_connection).
Result<Unit, models::AppError> upsert_job(const DatabaseFile& database, const models::GenerationJob& job,
                                          GalleryCountCache* gallery_counts = nullptr,
                                          std::chrono::milliseconds busy_timeout = kBusyTimeout);

}  // namespace tavik::storage
