/*
 * Reads and deletes generation jobs, and each public function opens its own connection. The paged
 * list and both deletes run inside a transaction. The other reads run one prepared statement and
 * hand it to read_jobs, which collects every row first and then converts each one, loading its
 * outputs through one shared JobOutputsQuery. Counts by status come from rows of status text and
 * count. The deletes touch only draft or finished jobs, count each job's gallery share before and
 * after with a GalleryCountTally, and report to the cache only after the commit succeeds.
 */
#include "storage/job_queries.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text/unicode_trim.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_count_tally.hpp"
#include "storage/job_rows.hpp"
#include "storage/page_window.hpp"
#include "storage/query_sql.hpp"
#include "storage/sqlite_statement.hpp"
#include "storage/sqlite_transaction.hpp"
#include "storage/store_errors.hpp"

namespace tavik::storage {

namespace {

// Only draft, succeeded, failed and cancelled jobs may go. A queued or running job, or an id that
// does not exist, deletes nothing and raises no error.
constexpr std::string_view kDeleteFinishedSql =
    "DELETE FROM generation_jobs\n"
    "WHERE id = ?1\n"
    "AND status IN ('draft', 'succeeded', 'failed', 'cancelled')";

// A negative value is refused as SQLITE_MISMATCH before the cast to u64. For example, -1 fails
// instead of becoming 18446744073709551615.
Result<std::uint64_t, SqliteError> read_count(const SqliteStatement& row, int column) {
  auto value = row.column_int64(column);
  if (!value) return make_err(std::move(value).error());
  if (value.value() < 0) {
    return make_err(SqliteError{
        SQLITE_MISMATCH, "negative count " + std::to_string(value.value()) + " at index " + std::to_string(column)});
  }
  return static_cast<std::uint64_t>(value.value());
}

// Reads every selected row before converting any, so that no statement is
// left open while the outputs of each job are queried, and then converts
// them in order; the first failure fails the whole list.
// `reversed`: the statement read its order backwards, so the rows are turned
// round before they are converted.
Result<std::vector<models::GenerationJob>, models::AppError> read_jobs(const SqliteConnection& connection,
                                                                       SqliteStatement& stmt, bool reversed = false) {
  // Rows are mapped one by one as the statement steps, and the first mapping or step failure ends
  // the list with a database error.
  std::vector<JobRow> rows;
  for (;;) {
    auto stepped = stmt.step();
    if (!stepped) return make_err(map_database_error(stepped.error()));
    if (!stepped.value()) break;
    auto row = map_jobs_page_row(stmt);
    if (!row) return make_err(map_database_error(row.error()));
    rows.push_back(std::move(row).value());
  }
  // This reset comes before any outputs query runs.
  stmt.reset();
  if (reversed) std::reverse(rows.begin(), rows.end());
  std::vector<models::GenerationJob> jobs;
  jobs.reserve(rows.size());
  // One outputs query serves the whole list and is handed to job_from_row for every row.
  JobOutputsQuery outputs(connection);
  for (JobRow& row : rows) {
    auto job = job_from_row(std::move(row), outputs);
    if (!job) return make_err(std::move(job).error());
    jobs.push_back(std::move(job).value());
  }
  return jobs;
}

}  // namespace

// Every row's count is added to total, and is also added to one named field when the status text
// matches one of the six exactly. For example, rows (succeeded, 3) and (archived, 2) give
// succeeded 3 and total 5.
Result<models::JobStats, models::AppError> count_jobs_by_status(const DatabaseFile& database) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  auto stmt = SqliteStatement::prepare(connection.value(), sql::kJobStatusCounts);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  models::JobStats stats;
  const std::pair<std::string_view, std::uint64_t*> known[] = {
      {"draft", &stats.draft},         {"queued", &stats.queued}, {"running", &stats.running},
      {"succeeded", &stats.succeeded}, {"failed", &stats.failed}, {"cancelled", &stats.cancelled}};
  for (;;) {
    auto stepped = stmt.value().step();
    if (!stepped) return make_err(map_database_error(stepped.error()));
    if (!stepped.value()) break;
    auto count = read_count(stmt.value(), 1);
    if (!count) return make_err(map_database_error(count.error()));
    // A status that is none of the six is counted in the total only, and so
    // is a status that is not text at all.
    stats.total += count.value();
    auto status = stmt.value().column_optional_text(0);
    // A failed read of the status column is skipped the same way as a NULL one, rather than
    // failing the whole count.
    if (!status || !status.value()) continue;
    for (const auto& [text, target] : known) {
      if (*status.value() == text) *target += count.value();
    }
  }
  return stats;
}

// page.limit and page.offset echo the request as given. page.total is the count for the status
// filter, or the count of all jobs when there is no filter.
Result<models::JobsPage, models::AppError> query_jobs_page(const DatabaseFile& database, std::uint32_t limit,
                                                           std::uint32_t offset,
                                                           std::optional<models::GenerationStatus> status) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  std::optional<std::string> filter;
  if (status) {
    auto text = status_to_db_text(*status);
    if (!text) return make_err(std::move(text).error());
    filter = std::move(text).value();
  }

  // The count and the page read one state of the table, so that the page
  // can be placed by the count (page_window.hpp).
  auto transaction = SqliteTransaction::begin(connection.value());
  if (!transaction) return make_err(map_database_error(transaction.error()));

  models::JobsPage page;
  page.limit = limit;
  page.offset = offset;
  {
    auto stmt = SqliteStatement::prepare(connection.value(), filter ? sql::kCountJobsWithStatus : sql::kCountAllJobs);
    if (!stmt) return make_err(map_database_error(stmt.error()));
    if (filter) {
      if (auto bound = stmt.value().bind_text(1, *filter); !bound) return make_err(map_database_error(bound.error()));
    }
    if (auto row = stmt.value().step_row(); !row) return make_err(map_database_error(row.error()));
    auto total = read_count(stmt.value(), 0);
    if (!total) return make_err(map_database_error(total.error()));
    page.total = total.value();
  }

  // With no window, the page carries its total and no items, and no page statement is prepared.
  if (const auto window = page_window(page.total, limit, offset)) {
    const std::string_view text = filter
                                      ? (window->from_end ? sql::kJobsWithStatusPageFromEnd : sql::kJobsWithStatusPage)
                                      : (window->from_end ? sql::kAllJobsPageFromEnd : sql::kAllJobsPage);
    auto stmt = SqliteStatement::prepare(connection.value(), text);
    if (!stmt) return make_err(map_database_error(stmt.error()));
    // The status, when there is one, comes first; limit and offset follow it.
    int next = 1;
    if (filter) {
      if (auto bound = stmt.value().bind_text(next++, *filter); !bound) {
        return make_err(map_database_error(bound.error()));
      }
    }
    for (auto bound : {stmt.value().bind_int64(next, static_cast<std::int64_t>(window->take)),
                       stmt.value().bind_int64(next + 1, static_cast<std::int64_t>(window->skip))}) {
      if (!bound) return make_err(map_database_error(bound.error()));
    }
    // from_end tells read_jobs to turn the rows round, so the page keeps the order of the forward
    // statement.
    auto items = read_jobs(connection.value(), stmt.value(), window->from_end);
    if (!items) return make_err(std::move(items).error());
    page.items = std::move(items).value();
  }
  // The commit comes only after every job's outputs have been read, so the total and the items
  // come from one state of the tables.
  if (auto committed = transaction.value().commit(); !committed) return make_err(map_database_error(committed.error()));
  return page;
}

// Returns true only when a row was deleted. An unknown id and a queued or running job both return
// false, and the transaction is still committed.
Result<bool, models::AppError> delete_job_if_finished(const DatabaseFile& database, std::string_view job_id,
                                                      GalleryCountCache* gallery_counts) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  // The statement alone would test the status and delete atomically; the
  // transaction keeps the job's gallery count, taken before it, atomic with
  // them too. Immediate for the same reason as a job's save.
  auto transaction = SqliteTransaction::begin(connection.value(), "BEGIN IMMEDIATE");
  if (!transaction) return make_err(map_database_error(transaction.error()));
  GalleryCountTally tally(connection.value(), gallery_counts);
  tally.before_change(job_id);
  auto stmt = SqliteStatement::prepare(connection.value(), kDeleteFinishedSql);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  if (auto bound = stmt.value().bind_text(1, job_id); !bound) return make_err(map_database_error(bound.error()));
  if (auto ran = stmt.value().run(); !ran) return make_err(map_database_error(ran.error()));
  // changes() is taken from this delete alone, before the tally's after-count runs its query.
  const bool deleted = connection.value().changes() != 0;
  tally.after_change(job_id);
  if (auto committed = transaction.value().commit(); !committed) return make_err(map_database_error(committed.error()));
  // The cache is told only after a successful commit. Any failure above returns with the cache
  // untouched and the transaction uncommitted.
  tally.committed();
  return deleted;
}

// Every id is counted, deleted and counted again in turn, all in one transaction. A failure at any
// id returns before the commit, so none of the deletes is committed.
Result<models::BatchDeleteResult, models::AppError> delete_jobs_if_finished(const DatabaseFile& database,
                                                                            const std::vector<std::string>& job_ids,
                                                                            GalleryCountCache* gallery_counts) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  // Immediate for the same reason as a job's save: no lock upgrade half-way.
  auto transaction = SqliteTransaction::begin(connection.value(), "BEGIN IMMEDIATE");
  if (!transaction) return make_err(map_database_error(transaction.error()));
  GalleryCountTally tally(connection.value(), gallery_counts);

  std::uint32_t deleted = 0;
  if (!job_ids.empty()) {
    auto stmt = SqliteStatement::prepare(connection.value(), kDeleteFinishedSql);
    if (!stmt) return make_err(map_database_error(stmt.error()));
    // A duplicate id deletes at most once. For example, ["a", "a"] with a finished job a gives
    // deleted 1 and not deleted 1.
    for (const std::string& id : job_ids) {
      tally.before_change(id);
      stmt.value().reset();
      if (auto bound = stmt.value().bind_text(1, id); !bound) return make_err(map_database_error(bound.error()));
      if (auto ran = stmt.value().run(); !ran) return make_err(map_database_error(ran.error()));
      // The id is the primary key, so a statement deletes at most one row.
      deleted += static_cast<std::uint32_t>(connection.value().changes());
      tally.after_change(id);
    }
  }
  if (auto committed = transaction.value().commit(); !committed) return make_err(map_database_error(committed.error()));
  tally.committed();
  // The number of ids given is capped at the u32 maximum. given - deleted counts the ids that
  // deleted nothing, so 5 ids of which 3 are finished jobs give {3, 2}.
  const auto given =
      static_cast<std::uint32_t>(std::min<std::size_t>(job_ids.size(), std::numeric_limits<std::uint32_t>::max()));
  return models::BatchDeleteResult{deleted, given - deleted};
}

// Unicode whitespace around the task id is trimmed before it is bound. Every matching row is read
// and converted, but only the first job is returned.
Result<std::optional<models::GenerationJob>, models::AppError> find_job_by_tavik_task_id(
    const DatabaseFile& database, std::string_view tavik_task_id) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  auto stmt = SqliteStatement::prepare(connection.value(), sql::kFindByTaskId);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  if (auto bound = stmt.value().bind_text(1, platform::trim_unicode_whitespace(tavik_task_id)); !bound) {
    return make_err(map_database_error(bound.error()));
  }
  auto jobs = read_jobs(connection.value(), stmt.value());
  if (!jobs) return make_err(std::move(jobs).error());
  if (jobs.value().empty()) return std::optional<models::GenerationJob>();
  return std::optional<models::GenerationJob>(std::move(jobs.value().front()));
}

// The selection and order of the jobs come from sql::kAutoSyncing, and each row is converted
// together with its outputs.
Result<std::vector<models::GenerationJob>, models::AppError> list_auto_syncing_video_jobs(
    const DatabaseFile& database) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  auto stmt = SqliteStatement::prepare(connection.value(), sql::kAutoSyncing);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  return read_jobs(connection.value(), stmt.value());
}

// The id is bound exactly as given, with no trimming, unlike the task-id lookup. An unknown id
// yields an empty optional.
Result<std::optional<models::GenerationJob>, models::AppError> find_job_by_id(const DatabaseFile& database,
                                                                              std::string_view job_id) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  auto stmt = SqliteStatement::prepare(connection.value(), sql::kFindById);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  if (auto bound = stmt.value().bind_text(1, job_id); !bound) return make_err(map_database_error(bound.error()));
  auto jobs = read_jobs(connection.value(), stmt.value());
  if (!jobs) return make_err(std::move(jobs).error());
  if (jobs.value().empty()) return std::optional<models::GenerationJob>();
  return std::optional<models::GenerationJob>(std::move(jobs.value().front()));
}

// This returns every row of sql::kQueuedVideoJobsWithoutTask, each with its outputs, and the first
// conversion failure fails the whole list.
Result<std::vector<models::GenerationJob>, models::AppError> list_queued_video_jobs_without_task(
    const DatabaseFile& database) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  auto stmt = SqliteStatement::prepare(connection.value(), sql::kQueuedVideoJobsWithoutTask);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  return read_jobs(connection.value(), stmt.value());
}

// This returns every row of sql::kUnfinishedImageJobs in the statement's order, and the first
// conversion failure fails the whole list.
Result<std::vector<models::GenerationJob>, models::AppError> list_unfinished_image_jobs(const DatabaseFile& database) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  auto stmt = SqliteStatement::prepare(connection.value(), sql::kUnfinishedImageJobs);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  return read_jobs(connection.value(), stmt.value());
}

}  // namespace tavik::storage
