#include "storage/migrations.hpp"

#include <sqlite3.h>

#include <array>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "storage/sqlite_statement.hpp"
#include "storage/sqlite_transaction.hpp"

namespace tavik::storage {

namespace {

// One statement group of a migration script. A step that adds a column names
// it, so that a file an earlier client left half-migrated (some columns added,
// version not yet raised) can still be finished instead of failing on
// "duplicate column name" at every start.
struct MigrationStep {
  std::string_view sql;
  std::string_view adds_column = {};
};

constexpr std::string_view kVersion1Script = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS generation_jobs (
  id TEXT PRIMARY KEY NOT NULL,
  mode TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  input_json TEXT NOT NULL,
  tavik_task_id TEXT,
  status TEXT NOT NULL,
  progress REAL,
  error_json TEXT,
  raw_response_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_generation_jobs_updated_at ON generation_jobs(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_generation_jobs_status ON generation_jobs(status);
CREATE TABLE IF NOT EXISTS generation_outputs (
  id TEXT PRIMARY KEY NOT NULL,
  job_id TEXT NOT NULL,
  output_type TEXT NOT NULL,
  remote_url TEXT,
  local_path TEXT,
  thumbnail_path TEXT,
  metadata_json TEXT,
  created_at TEXT NOT NULL,
  FOREIGN KEY(job_id) REFERENCES generation_jobs(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_generation_outputs_job_id ON generation_outputs(job_id);
PRAGMA user_version = 1;
)sql";

constexpr std::array<MigrationStep, 1> kVersion1 = {{{kVersion1Script}}};

// The two updates hold jobs that an older client left running (or stopped at
// its polling limit) until the user decides, rather than resuming them
// silently after the upgrade.
constexpr std::string_view kVersion2Updates = R"sql(UPDATE generation_jobs
SET sync_status = 'paused',
    sync_message = '客户端升级后等待用户确认是否继续自动同步'
WHERE status IN ('queued', 'running')
  AND mode IN ('text-to-video', 'image-to-video');
UPDATE generation_jobs
SET status = 'queued',
    error_json = NULL,
    sync_status = 'paused',
    sync_started_at = NULL,
    sync_message = '旧版客户端因达到轮询时限而停止，远程任务状态待同步'
WHERE mode IN ('text-to-video', 'image-to-video')
  AND error_json LIKE '%polling_timeout%';
PRAGMA user_version = 2;
)sql";

// The indexes that let every page walk its own order and every count read
// indexes only (see query_sql.hpp), and the one on an output's file, by
// which a result kept in an earlier output folder is found without reading
// every output (recorded_output_paths.cpp). They belong to version 2, so
// they are created while reaching it and, for a file that some earlier
// program brought to version 2 without them, when it is found there; a later
// version is left as it is. Adding an index leaves the version where it is:
// the rows do not change, and earlier programs, which know nothing of it,
// go on reading and writing the file as before.
constexpr std::string_view kPageIndexes =
    R"sql(CREATE INDEX IF NOT EXISTS idx_generation_outputs_created_at ON generation_outputs(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_generation_outputs_type_created_at ON generation_outputs(output_type, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_generation_outputs_job_id_type ON generation_outputs(job_id, output_type);
CREATE INDEX IF NOT EXISTS idx_generation_jobs_status_id ON generation_jobs(status, id);
CREATE INDEX IF NOT EXISTS idx_generation_jobs_status_updated_at ON generation_jobs(status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_generation_outputs_local_path ON generation_outputs(local_path);
)sql";
constexpr std::size_t kPageIndexCount = 6;

constexpr std::array<MigrationStep, 6> kVersion2 = {{
    {"ALTER TABLE generation_jobs ADD COLUMN sync_status TEXT;", "sync_status"},
    {"ALTER TABLE generation_jobs ADD COLUMN sync_started_at TEXT;", "sync_started_at"},
    {"ALTER TABLE generation_jobs ADD COLUMN last_synced_at TEXT;", "last_synced_at"},
    {"ALTER TABLE generation_jobs ADD COLUMN sync_message TEXT;", "sync_message"},
    {kPageIndexes},
    {kVersion2Updates},
}};

constexpr std::array<MigrationStep, 1> kVersion2Indexes = {{{kPageIndexes}}};

models::AppError migration_error(const SqliteError& error) {
  return models::new_app_error_from_string(models::error_code::kDatabaseError, "数据库迁移失败: " + error.message);
}

Result<bool, SqliteError> jobs_column_exists(SqliteConnection& connection, std::string_view column) {
  auto stmt =
      SqliteStatement::prepare(connection, "SELECT 1 FROM pragma_table_info('generation_jobs') WHERE name = ?1");
  if (!stmt) return make_err(std::move(stmt).error());
  if (auto bound = stmt.value().bind_text(1, column); !bound) return make_err(std::move(bound).error());
  return stmt.value().step();
}

// Whether every page index is already there; a started program then takes
// no write lock at all for them.
Result<bool, SqliteError> page_indexes_exist(SqliteConnection& connection) {
  auto stmt = SqliteStatement::prepare(connection,
                                       "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ("
                                       "'idx_generation_outputs_created_at', 'idx_generation_outputs_type_created_at', "
                                       "'idx_generation_outputs_job_id_type', 'idx_generation_jobs_status_id', "
                                       "'idx_generation_jobs_status_updated_at', 'idx_generation_outputs_local_path')");
  if (!stmt) return make_err(std::move(stmt).error());
  if (auto row = stmt.value().step_row(); !row) return make_err(std::move(row).error());
  auto count = stmt.value().column_int64(0);
  if (!count) return make_err(std::move(count).error());
  return count.value() == static_cast<std::int64_t>(kPageIndexCount);
}

// Each script runs in one transaction, the version update included, so a
// script that stops part-way leaves the file exactly at the previous version.
// IMMEDIATE takes the write lock up front: a migration always writes, and a
// lock met at the start is waited for under the busy timeout instead of
// failing half-way through on a lock upgrade.
Result<Unit, SqliteError> apply_script(SqliteConnection& connection, std::span<const MigrationStep> steps) {
  auto transaction = SqliteTransaction::begin(connection, "BEGIN IMMEDIATE");
  if (!transaction) return make_err(std::move(transaction).error());
  for (const MigrationStep& step : steps) {
    if (!step.adds_column.empty()) {
      auto exists = jobs_column_exists(connection, step.adds_column);
      if (!exists) return make_err(std::move(exists).error());
      if (exists.value()) continue;
    }
    if (auto ran = connection.execute_script(step.sql); !ran) return make_err(std::move(ran).error());
  }
  return transaction.value().commit();
}

}  // namespace

Result<std::uint32_t, SqliteError> read_user_version(SqliteConnection& connection) {
  auto stmt = SqliteStatement::prepare(connection, "PRAGMA user_version");
  if (!stmt) return make_err(std::move(stmt).error());
  if (auto row = stmt.value().step_row(); !row) return make_err(std::move(row).error());
  auto version = stmt.value().column_int64(0);
  if (!version) return make_err(std::move(version).error());
  if (version.value() < 0 || version.value() > std::numeric_limits<std::uint32_t>::max()) {
    return make_err(SqliteError{SQLITE_MISMATCH, "integer " + std::to_string(version.value()) +
                                                     " at index 0 (user_version) is out of range for u32"});
  }
  return static_cast<std::uint32_t>(version.value());
}

Result<Unit, models::AppError> run_migrations(SqliteConnection& connection) {
  auto version = read_user_version(connection);
  if (!version) {
    return make_err(models::new_app_error_from_string(models::error_code::kDatabaseError,
                                                      "读取数据库版本失败: " + version.error().message));
  }
  if (version.value() == 0) {
    if (auto applied = apply_script(connection, kVersion1); !applied) return make_err(migration_error(applied.error()));
  }
  if (version.value() <= 1) {
    if (auto applied = apply_script(connection, kVersion2); !applied) return make_err(migration_error(applied.error()));
  } else if (version.value() == kCurrentSchemaVersion) {
    auto present = page_indexes_exist(connection);
    if (!present) return make_err(migration_error(present.error()));
    if (!present.value()) {
      if (auto applied = apply_script(connection, kVersion2Indexes); !applied) {
        return make_err(migration_error(applied.error()));
      }
    }
  }
  return Unit{};
}

}  // namespace tavik::storage
