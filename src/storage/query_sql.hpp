#pragma once

// The SQL of the store's job and gallery reads. It is shared rather than kept
// beside its callers so that the benchmark and the equality test step exactly
// the statements the store runs.
//
// Every page costs what a page costs, whatever the number of stored jobs:
// pages walk an index in their own order (no sort of all rows), a status or
// output-type filter gets a text of its own so that the planner can use the
// index that starts with it, and counts read indexes only, never the wide
// job rows. The indexes are created by run_migrations (migrations.cpp).
//
// Every ORDER BY ends with the rowid. Times are stored to the millisecond at
// best and every output of one run shares its time, so without it two pages
// could repeat or skip an item. The rowid ascends within each index entry of
// equal keys, which is also the order in which those indexes already hand the
// rows out, so the tie-break costs no sort.
//
// Each page text has a twin that reads the same order backwards (every term
// reversed, the index walked from its other end), for pages nearer the end of
// the list (page_window.hpp); the rows it gives are turned round.

#include <string_view>

namespace tavik::storage::sql {

// One row per status present: the statistics are the sum (total) and the
// counts of the six known texts. Reads the status index only.
inline constexpr std::string_view kJobStatusCounts =
    "SELECT status, COUNT(*)\n"
    "FROM generation_jobs\n"
    "GROUP BY status";

inline constexpr std::string_view kCountAllJobs = "SELECT COUNT(*)\nFROM generation_jobs";

inline constexpr std::string_view kCountJobsWithStatus =
    "SELECT COUNT(*)\n"
    "FROM generation_jobs\n"
    "WHERE status = ?1";

#define TAVIK_JOB_SELECT_LIST                                      \
  "SELECT id, mode, provider, model, input_json, tavik_task_id,\n" \
  "status, sync_status, sync_started_at, last_synced_at,\n"        \
  "sync_message, progress, error_json, raw_response_json,\n"       \
  "created_at, updated_at\n"                                       \
  "FROM generation_jobs\n"

// ?1 = limit, ?2 = offset.
inline constexpr std::string_view kAllJobsPage = TAVIK_JOB_SELECT_LIST
    "ORDER BY updated_at DESC, rowid ASC\n"
    "LIMIT ?1 OFFSET ?2";

inline constexpr std::string_view kAllJobsPageFromEnd = TAVIK_JOB_SELECT_LIST
    "ORDER BY updated_at ASC, rowid DESC\n"
    "LIMIT ?1 OFFSET ?2";

// ?1 = status, ?2 = limit, ?3 = offset.
inline constexpr std::string_view kJobsWithStatusPage = TAVIK_JOB_SELECT_LIST
    "WHERE status = ?1\n"
    "ORDER BY updated_at DESC, rowid ASC\n"
    "LIMIT ?2 OFFSET ?3";

inline constexpr std::string_view kJobsWithStatusPageFromEnd = TAVIK_JOB_SELECT_LIST
    "WHERE status = ?1\n"
    "ORDER BY updated_at ASC, rowid DESC\n"
    "LIMIT ?2 OFFSET ?3";

inline constexpr std::string_view kFindByTaskId = TAVIK_JOB_SELECT_LIST
    "WHERE tavik_task_id = ?1\n"
    "ORDER BY updated_at DESC, rowid ASC\n"
    "LIMIT 1";

inline constexpr std::string_view kAutoSyncing = TAVIK_JOB_SELECT_LIST
    "WHERE status IN ('queued', 'running')\n"
    "AND sync_status = 'auto-syncing'\n"
    "AND tavik_task_id IS NOT NULL\n"
    "AND mode IN ('text-to-video', 'image-to-video')\n"
    "ORDER BY updated_at ASC, rowid ASC";

inline constexpr std::string_view kFindById = TAVIK_JOB_SELECT_LIST "WHERE id = ?1";

// Video jobs whose creation never got as far as a remote task.
inline constexpr std::string_view kQueuedVideoJobsWithoutTask = TAVIK_JOB_SELECT_LIST
    "WHERE status = 'queued'\n"
    "AND tavik_task_id IS NULL\n"
    "AND mode IN ('text-to-video', 'image-to-video')\n"
    "ORDER BY updated_at ASC";

inline constexpr std::string_view kUnfinishedImageJobs = TAVIK_JOB_SELECT_LIST
    "WHERE status IN ('queued', 'running')\n"
    "AND mode IN ('text-to-image', 'image-to-image')\n"
    "ORDER BY updated_at ASC";

#undef TAVIK_JOB_SELECT_LIST

inline constexpr std::string_view kJobOutputs =
    "SELECT id, job_id, output_type, remote_url, local_path, thumbnail_path, metadata_json, created_at\n"
    "FROM generation_outputs\n"
    "WHERE job_id = ?1\n"
    "ORDER BY created_at ASC, rowid ASC";

// The gallery's three numbers in one pass: all outputs of succeeded jobs,
// then those of each type. Driven from the succeeded jobs' (status, id)
// entries into the outputs' (job_id, output_type) entries, both covering, so
// no table row is read. CROSS JOIN keeps that order of the loops.
inline constexpr std::string_view kGalleryCounts =
    "SELECT COUNT(*),\n"
    "SUM(CASE WHEN o.output_type = 'image' THEN 1 ELSE 0 END),\n"
    "SUM(CASE WHEN o.output_type = 'video' THEN 1 ELSE 0 END)\n"
    "FROM generation_jobs j\n"
    "CROSS JOIN generation_outputs o ON o.job_id = j.id\n"
    "WHERE j.status = 'succeeded'";

// The same three numbers for one job: what it adds to the gallery. The
// store's writes run it before and after they change a job, so that the
// gallery's counts kept in memory move exactly as the statement above would
// see them move. ?1 = job id.
inline constexpr std::string_view kJobGalleryCounts =
    "SELECT COUNT(*),\n"
    "SUM(CASE WHEN o.output_type = 'image' THEN 1 ELSE 0 END),\n"
    "SUM(CASE WHEN o.output_type = 'video' THEN 1 ELSE 0 END)\n"
    "FROM generation_jobs j\n"
    "CROSS JOIN generation_outputs o ON o.job_id = j.id\n"
    "WHERE j.id = ?1\n"
    "AND j.status = 'succeeded'";

#define TAVIK_GALLERY_SELECT_LIST                                       \
  "SELECT o.id, o.job_id, o.output_type, o.remote_url, o.local_path,\n" \
  "o.thumbnail_path, o.metadata_json, o.created_at,\n"                  \
  "j.mode, j.model, j.input_json, j.created_at\n"

// Driven from the outputs' time index, newest first, each output checked
// against its job through the (status, id) index; the loop stops once the
// page is full, and the job row is read only for the outputs on the page.
// ?1 = limit, ?2 = offset.
inline constexpr std::string_view kAllGalleryPage = TAVIK_GALLERY_SELECT_LIST
    "FROM generation_outputs o\n"
    "CROSS JOIN generation_jobs j ON j.id = o.job_id\n"
    "WHERE j.status = 'succeeded'\n"
    "ORDER BY o.created_at DESC, o.rowid ASC\n"
    "LIMIT ?1 OFFSET ?2";

inline constexpr std::string_view kAllGalleryPageFromEnd = TAVIK_GALLERY_SELECT_LIST
    "FROM generation_outputs o\n"
    "CROSS JOIN generation_jobs j ON j.id = o.job_id\n"
    "WHERE j.status = 'succeeded'\n"
    "ORDER BY o.created_at ASC, o.rowid DESC\n"
    "LIMIT ?1 OFFSET ?2";

// The same through the (output_type, created_at) index. ?1 = limit,
// ?2 = offset, ?3 = output type.
inline constexpr std::string_view kGalleryPageOfType = TAVIK_GALLERY_SELECT_LIST
    "FROM generation_outputs o\n"
    "CROSS JOIN generation_jobs j ON j.id = o.job_id\n"
    "WHERE j.status = 'succeeded'\n"
    "AND o.output_type = ?3\n"
    "ORDER BY o.created_at DESC, o.rowid ASC\n"
    "LIMIT ?1 OFFSET ?2";

inline constexpr std::string_view kGalleryPageOfTypeFromEnd = TAVIK_GALLERY_SELECT_LIST
    "FROM generation_outputs o\n"
    "CROSS JOIN generation_jobs j ON j.id = o.job_id\n"
    "WHERE j.status = 'succeeded'\n"
    "AND o.output_type = ?3\n"
    "ORDER BY o.created_at ASC, o.rowid DESC\n"
    "LIMIT ?1 OFFSET ?2";

#undef TAVIK_GALLERY_SELECT_LIST

// The jobs whose outputs record a file as theirs (recorded_output_paths.hpp).
// Asked for a file outside the output folder now in use: each thumbnail of
// an earlier folder's results on a gallery page, and every path the page
// sends that lies nowhere the program wrote. The outputs' path index finds
// the few rows that name it, so neither pays for the number of results ever
// made. DISTINCT: a job that records the same path in several outputs is one
// answer. ?1 = the path.
inline constexpr std::string_view kRecordedOutputs =
    "SELECT DISTINCT j.id, j.mode FROM generation_outputs o JOIN generation_jobs j ON j.id = o.job_id\n"
    "WHERE o.local_path = ?1 ORDER BY j.id";

}  // namespace tavik::storage::sql
