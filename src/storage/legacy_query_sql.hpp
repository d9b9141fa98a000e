#pragma once

// The job and gallery reads as the store ran them before the page indexes:
// every gallery page joined and sorted all outputs of succeeded jobs, and the
// statistics read every job row. The store no longer runs them; they stay as
// the reference that the equality test holds the new statements to (same
// rows, same order) and that the benchmark measures the new ones against.

#include <string_view>

namespace tavik::storage::legacy_sql {

inline constexpr std::string_view kJobStats =
    "SELECT\n"
    "COUNT(*),\n"
    "COALESCE(SUM(CASE WHEN status = 'draft' THEN 1 ELSE 0 END), 0),\n"
    "COALESCE(SUM(CASE WHEN status = 'queued' THEN 1 ELSE 0 END), 0),\n"
    "COALESCE(SUM(CASE WHEN status = 'running' THEN 1 ELSE 0 END), 0),\n"
    "COALESCE(SUM(CASE WHEN status = 'succeeded' THEN 1 ELSE 0 END), 0),\n"
    "COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0),\n"
    "COALESCE(SUM(CASE WHEN status = 'cancelled' THEN 1 ELSE 0 END), 0)\n"
    "FROM generation_jobs";

inline constexpr std::string_view kCountJobs =
    "SELECT COUNT(*)\n"
    "FROM generation_jobs\n"
    "WHERE (?1 IS NULL OR status = ?1)";

#define TAVIK_LEGACY_JOB_SELECT_LIST                               \
  "SELECT id, mode, provider, model, input_json, tavik_task_id,\n" \
  "status, sync_status, sync_started_at, last_synced_at,\n"        \
  "sync_message, progress, error_json, raw_response_json,\n"       \
  "created_at, updated_at\n"                                       \
  "FROM generation_jobs\n"

inline constexpr std::string_view kJobsPage = TAVIK_LEGACY_JOB_SELECT_LIST
    "WHERE (?1 IS NULL OR status = ?1)\n"
    "ORDER BY updated_at DESC\n"
    "LIMIT ?2 OFFSET ?3";

inline constexpr std::string_view kFindByTaskId = TAVIK_LEGACY_JOB_SELECT_LIST
    "WHERE tavik_task_id = ?1\n"
    "ORDER BY updated_at DESC\n"
    "LIMIT 1";

inline constexpr std::string_view kAutoSyncing = TAVIK_LEGACY_JOB_SELECT_LIST
    "WHERE status IN ('queued', 'running')\n"
    "AND sync_status = 'auto-syncing'\n"
    "AND tavik_task_id IS NOT NULL\n"
    "AND mode IN ('text-to-video', 'image-to-video')\n"
    "ORDER BY updated_at ASC";

#undef TAVIK_LEGACY_JOB_SELECT_LIST

inline constexpr std::string_view kJobOutputs =
    "SELECT id, job_id, output_type, remote_url, local_path, thumbnail_path, metadata_json, created_at\n"
    "FROM generation_outputs\n"
    "WHERE job_id = ?1\n"
    "ORDER BY created_at ASC";

inline constexpr std::string_view kGalleryCount =
    "SELECT COUNT(*)\n"
    "FROM generation_outputs o\n"
    "INNER JOIN generation_jobs j ON j.id = o.job_id\n"
    "WHERE j.status = 'succeeded'\n"
    "AND (?1 IS NULL OR o.output_type = ?1)";

inline constexpr std::string_view kGalleryTypeCounts =
    "SELECT\n"
    "SUM(CASE WHEN o.output_type = 'image' THEN 1 ELSE 0 END),\n"
    "SUM(CASE WHEN o.output_type = 'video' THEN 1 ELSE 0 END)\n"
    "FROM generation_outputs o\n"
    "INNER JOIN generation_jobs j ON j.id = o.job_id\n"
    "WHERE j.status = 'succeeded'";

inline constexpr std::string_view kGalleryPage =
    "SELECT o.id, o.job_id, o.output_type, o.remote_url, o.local_path,\n"
    "o.thumbnail_path, o.metadata_json, o.created_at,\n"
    "j.mode, j.model, j.input_json, j.created_at\n"
    "FROM generation_outputs o\n"
    "INNER JOIN generation_jobs j ON j.id = o.job_id\n"
    "WHERE j.status = 'succeeded'\n"
    "AND (?3 IS NULL OR o.output_type = ?3)\n"
    "ORDER BY o.created_at DESC\n"
    "LIMIT ?1 OFFSET ?2";

}  // namespace tavik::storage::legacy_sql
