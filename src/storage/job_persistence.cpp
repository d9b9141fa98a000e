/*
 * Saves one job and its outputs in a single immediate transaction. The job row is inserted or
 * updated in place, every stored output of that job is deleted, and the job's current outputs are
 * inserted. Before anything is written, upsert_job refuses outputs whose jobId names another job,
 * and write_job converts enumerations and JSON values so that a bad value fails before the first
 * statement. A GalleryCountTally counts the job's gallery share before the upsert and after the
 * last insert. It is told of the commit only after the commit succeeds, and every early return
 * leaves the transaction uncommitted.
 */
#include "storage/job_persistence.hpp"

#include <optional>
#include <string>
#include <utility>

#include "platform/json/json_record.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_count_tally.hpp"
#include "storage/job_rows.hpp"
#include "storage/sqlite_statement.hpp"
#include "storage/sqlite_transaction.hpp"
#include "storage/store_errors.hpp"

namespace tavik::storage {

namespace {

// An existing id is updated column by column in place, and every column, created_at included,
// takes the saved job's value.
constexpr std::string_view kUpsertJobSql =
    "INSERT INTO generation_jobs (\n"
    "  id, mode, provider, model, input_json, tavik_task_id, status,\n"
    "  sync_status, sync_started_at, last_synced_at, sync_message,\n"
    "  progress, error_json, raw_response_json, created_at, updated_at\n"
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "  mode = excluded.mode,\n"
    "  provider = excluded.provider,\n"
    "  model = excluded.model,\n"
    "  input_json = excluded.input_json,\n"
    "  tavik_task_id = excluded.tavik_task_id,\n"
    "  status = excluded.status,\n"
    "  sync_status = excluded.sync_status,\n"
    "  sync_started_at = excluded.sync_started_at,\n"
    "  last_synced_at = excluded.last_synced_at,\n"
    "  sync_message = excluded.sync_message,\n"
    "  progress = excluded.progress,\n"
    "  error_json = excluded.error_json,\n"
    "  raw_response_json = excluded.raw_response_json,\n"
    "  created_at = excluded.created_at,\n"
    "  updated_at = excluded.updated_at";

// Outputs are replaced wholesale. An output dropped from the job's list disappears from the store,
// because the old set is deleted before the current list is inserted.
constexpr std::string_view kDeleteOutputsSql = "DELETE FROM generation_outputs WHERE job_id = ?1";

constexpr std::string_view kInsertOutputSql =
    "INSERT INTO generation_outputs (\n"
    "  id, job_id, output_type, remote_url, local_path, thumbnail_path, metadata_json, created_at\n"
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// The job's values as they go into the row, converted before anything is
// written so that a value that cannot be stored fails the save up front.
struct JobColumns {
  std::string mode;
  std::string input_json;
  std::string status;
  // This is left empty when the job has no sync status. error_json is likewise empty when the job
  // has no error.
  std::optional<std::string> sync_status;
  std::optional<std::string> error_json;
  std::optional<std::string> raw_response_json;
};

// Conversion runs in a fixed order: mode, input, status, sync status, error, raw response. The
// first conversion error is returned. Input and error go through json::to_text, which has no
// failure path here, while the raw response can fail.
Result<JobColumns, models::AppError> convert_job(const models::GenerationJob& job) {
  JobColumns out;
  auto mode = mode_to_db_text(job.mode);
  if (!mode) return make_err(std::move(mode).error());
  out.mode = std::move(mode).value();
  out.input_json = json::to_text(job.input);
  auto status = status_to_db_text(job.status);
  if (!status) return make_err(std::move(status).error());
  out.status = std::move(status).value();
  if (job.syncStatus) {
    auto sync_status = sync_status_to_db_text(*job.syncStatus);
    if (!sync_status) return make_err(std::move(sync_status).error());
    out.sync_status = std::move(sync_status).value();
  }
  if (job.error) out.error_json = json::to_text(*job.error);
  auto raw = json_value_to_text(job.rawResponse);
  if (!raw) return make_err(std::move(raw).error());
  out.raw_response_json = std::move(raw).value();
  return out;
}

// Returns the error for the first output whose jobId differs from the job's id, and its message
// names that output's id, its jobId and the job's id. It returns nullopt when all outputs match,
// and also for a job with no outputs.
std::optional<models::AppError> foreign_output(const models::GenerationJob& job) {
  for (const auto& output : job.outputs) {
    if (output.jobId != job.id) {
      return models::new_app_error_from_string(
          models::error_code::kDatabaseError,
          "数据库操作失败: 输出 " + output.id + " 的 jobId（" + output.jobId + "）与任务 ID（" + job.id + "）不一致");
    }
  }
  return std::nullopt;
}

// Binds every parameter in turn and runs the statement; the first failure
// wins.
class Binder {
 public:
  // Each setter records only the first failed bind and keeps the chain going. Later binds still
  // run, but their errors are dropped.
  explicit Binder(SqliteStatement& stmt) : stmt_(stmt) {}
  Binder& text(int i, std::string_view v) { return keep(stmt_.bind_text(i, v)); }
  Binder& optional_text(int i, const std::optional<std::string>& v) { return keep(stmt_.bind_optional_text(i, v)); }
  Binder& optional_double(int i, std::optional<double> v) { return keep(stmt_.bind_optional_double(i, v)); }
  // When a bind failed, that error is returned without the statement being stepped.
  Result<Unit, SqliteError> run() {
    if (error_) return make_err(std::move(*error_));
    return stmt_.run();
  }

 private:
  Binder& keep(Result<Unit, SqliteError> r) {
    if (!r && !error_) error_ = std::move(r).error();
    return *this;
  }
  SqliteStatement& stmt_;
  std::optional<SqliteError> error_;
};

Result<Unit, models::AppError> write_job(SqliteConnection& connection, const models::GenerationJob& job,
                                         GalleryCountCache* gallery_counts) {
  // Taking the write lock at the start lets a busy database be waited for
  // under the busy timeout; a deferred transaction that must upgrade its
  // lock while another writer holds one fails at once with "database is
  // locked", which many synchronisations saving together would meet.
  auto transaction = SqliteTransaction::begin(connection, "BEGIN IMMEDIATE");
  if (!transaction) return make_err(map_database_error(transaction.error()));

  // Conversion happens after the lock is taken but before any statement runs. A value that cannot
  // be stored therefore returns with nothing written.
  auto columns = convert_job(job);
  if (!columns) return make_err(std::move(columns).error());
  const JobColumns& c = columns.value();

  // The tally is built right after BEGIN IMMEDIATE, as its constructor requires. before_change
  // counts the job's share as stored now, which is nothing for a new job or one not stored as
  // succeeded.
  GalleryCountTally tally(connection, gallery_counts);
  tally.before_change(job.id);
  {
    auto stmt = SqliteStatement::prepare(connection, kUpsertJobSql);
    if (!stmt) return make_err(map_database_error(stmt.error()));
    Binder b(stmt.value());
    b.text(1, job.id)
        .text(2, c.mode)
        .text(3, job.provider)
        .text(4, job.model)
        .text(5, c.input_json)
        .optional_text(6, job.tavikTaskId)
        .text(7, c.status)
        .optional_text(8, c.sync_status)
        .optional_text(9, job.syncStartedAt)
        .optional_text(10, job.lastSyncedAt)
        .optional_text(11, job.syncMessage)
        .optional_double(12, job.progress)
        .optional_text(13, c.error_json)
        .optional_text(14, c.raw_response_json)
        .text(15, job.createdAt)
        .text(16, job.updatedAt);
    if (auto ran = b.run(); !ran) return make_err(map_database_error(ran.error()));
  }
  {
    // This delete runs even when the job now has no outputs, which is how a job's last outputs are
    // removed.
    auto stmt = SqliteStatement::prepare(connection, kDeleteOutputsSql);
    if (!stmt) return make_err(map_database_error(stmt.error()));
    Binder b(stmt.value());
    b.text(1, job.id);
    if (auto ran = b.run(); !ran) return make_err(map_database_error(ran.error()));
  }
  // With no outputs, the insert statement is never prepared.
  if (!job.outputs.empty()) {
    auto stmt = SqliteStatement::prepare(connection, kInsertOutputSql);
    if (!stmt) return make_err(map_database_error(stmt.error()));
    for (const auto& output : job.outputs) {
      auto type = output_type_to_db_text(output.outputType);
      if (!type) return make_err(std::move(type).error());
      auto metadata = json_value_to_text(output.metadata);
      if (!metadata) return make_err(std::move(metadata).error());
      // The one prepared statement is reset before each output's binds. The type and metadata are
      // converted first, so a failure there returns with this output unwritten and the transaction
      // uncommitted.
      stmt.value().reset();
      Binder b(stmt.value());
      b.text(1, output.id)
          .text(2, output.jobId)
          .text(3, type.value())
          .optional_text(4, output.remoteUrl)
          .optional_text(5, output.localPath)
          .optional_text(6, output.thumbnailPath)
          .optional_text(7, metadata.value())
          .text(8, output.createdAt);
      if (auto ran = b.run(); !ran) return make_err(map_database_error(ran.error()));
    }
  }

  // The tally's total is the new share minus the old one. For example, a job that moves to
  // succeeded with two image outputs changes all and images by +2 and videos by 0.
  tally.after_change(job.id);

  // A failed commit returns before the tally is told, so the cache hears nothing of a write that
  // did not land.
  if (auto committed = transaction.value().commit(); !committed) return make_err(map_database_error(committed.error()));
  tally.committed();
  return Unit{};
}

}  // namespace

// The jobId check runs before a connection is opened, so a mismatched job never touches the
// database. busy_timeout applies only to the connection opened here.
Result<Unit, models::AppError> upsert_job(const DatabaseFile& database, const models::GenerationJob& job,
                                          GalleryCountCache* gallery_counts, std::chrono::milliseconds busy_timeout) {
  if (auto mismatch = foreign_output(job)) return make_err(std::move(*mismatch));
  auto connection = open_connection(database, busy_timeout);
  if (!connection) return make_err(std::move(connection).error());
  return write_job(connection.value(), job, gallery_counts);
}

}  // namespace tavik::storage
