/*
 * Implements the loopback shell's test command that writes jobs straight into the store.
 * handle_seed_jobs takes only the command "loopback_seed_jobs" and hands its payload to seed. seed
 * checks the payload and reads every job before it writes any of them. It then saves each job
 * through the store's own upsert. When copies is above zero, it opens one connection and runs
 * copy_job for each job inside a single transaction. The answer counts the originals plus their
 * copies.
 */
#include "seed_jobs.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "models/generation_job.hpp"
#include "platform/json/json_record.hpp"
#include "storage/database_file.hpp"
#include "storage/job_persistence.hpp"
#include "storage/sqlite_statement.hpp"
#include "storage/sqlite_transaction.hpp"

namespace tavik::loopback {

namespace {

// Copies of one stored job and its outputs, numbered 1..n by a recursive
// counter, so that a large store is built in one statement per table.
constexpr std::string_view kCopyJobs = R"sql(
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?2)
INSERT INTO generation_jobs (id, mode, provider, model, input_json, tavik_task_id, status, progress, error_json,
  raw_response_json, created_at, updated_at, sync_status, sync_started_at, last_synced_at, sync_message)
SELECT j.id || '-c' || n.k, j.mode, j.provider, j.model, j.input_json, j.tavik_task_id, j.status, j.progress,
  j.error_json, j.raw_response_json, j.created_at, j.updated_at, j.sync_status, j.sync_started_at,
  j.last_synced_at, j.sync_message
FROM generation_jobs j, n WHERE j.id = ?1)sql";

// Each output copy gets the same "-c<k>" suffix on both its id and its job_id, so copy k of an
// output belongs to copy k of its job. Only the outputs of the job given as ?1 are copied.
constexpr std::string_view kCopyOutputs = R"sql(
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?2)
INSERT INTO generation_outputs (id, job_id, output_type, remote_url, local_path, thumbnail_path, metadata_json,
  created_at)
SELECT o.id || '-c' || n.k, o.job_id || '-c' || n.k, o.output_type, o.remote_url, o.local_path, o.thumbnail_path,
  o.metadata_json, o.created_at
FROM generation_outputs o, n WHERE o.job_id = ?1)sql";

// Runs the jobs statement and then the outputs statement, binding the job id as ?1 and the copy
// count as ?2. For example, id "j1" with copies 3 makes the jobs j1-c1, j1-c2 and j1-c3. The first
// failing prepare, bind or step returns its message, and any later statement does not run.
Result<Unit, std::string> copy_job(storage::SqliteConnection& connection, const std::string& id, std::int64_t copies) {
  for (std::string_view sql : {kCopyJobs, kCopyOutputs}) {
    auto stmt = storage::SqliteStatement::prepare(connection, sql);
    if (!stmt) return make_err(stmt.error().message);
    if (auto bound = stmt.value().bind_text(1, id); !bound) return make_err(bound.error().message);
    if (auto bound = stmt.value().bind_int64(2, copies); !bound) return make_err(bound.error().message);
    if (auto done = stmt.value().step(); !done) return make_err(done.error().message);
  }
  return Unit{};
}

// Returns the number of rows written to generation_jobs. For example, two jobs with copies 3 gives
// 2 × (3 + 1) = 8. A missing "copies" means no copies. A negative or fractional "copies" is not an
// unsigned number, so it is refused.
Result<std::int64_t, std::string> seed(platform::AppHandle& app, const json::Value& payload) {
  if (!payload.is_object() || !payload.contains("jobs") || !payload["jobs"].is_array()) {
    return make_err(std::string("the argument \"jobs\" must be a list of jobs"));
  }
  std::int64_t copies = 0;
  if (payload.contains("copies")) {
    if (!payload["copies"].is_number_unsigned()) return make_err(std::string("\"copies\" must be a whole number"));
    copies = static_cast<std::int64_t>(payload["copies"].get<std::uint64_t>());
  }
  auto path = storage::database_path(app);
  if (!path) return make_err(path.error().message);

  std::vector<models::GenerationJob> jobs;
  // Every entry is read before anything is stored, so one malformed job fails the whole command
  // with nothing written.
  for (const auto& entry : payload["jobs"]) {
    auto job = json::read_from_value<models::GenerationJob>(entry);
    if (!job) return make_err("a job does not read: " + job.error().message());
    jobs.push_back(std::move(job).value());
  }
  for (const auto& job : jobs) {
    // Each upsert is its own write through the database file. If one fails partway, the jobs
    // before it stay saved.
    if (auto saved = storage::upsert_job(storage::DatabaseFile(*path), job); !saved)
      return make_err(saved.error().message);
  }
  if (copies > 0) {
    auto connection = storage::open_connection(storage::DatabaseFile(*path));
    if (!connection) return make_err(connection.error().message);
    // BEGIN IMMEDIATE takes SQLite's write lock before the first copy, and every job's copies
    // share this one transaction. An early return skips the commit.
    auto transaction = storage::SqliteTransaction::begin(connection.value(), "BEGIN IMMEDIATE");
    if (!transaction) return make_err(transaction.error().message);
    for (const auto& job : jobs) {
      if (auto copied = copy_job(connection.value(), job.id, copies); !copied) return make_err(copied.error());
    }
    if (auto committed = transaction.value().commit(); !committed) return make_err(committed.error().message);
  }
  return static_cast<std::int64_t>(jobs.size()) * (copies + 1);
}

}  // namespace

// Returns false for any other command, so the caller can pass the call on to invoke_handler.
// Returns true once the call has been answered, either with {"saved":n} or with the error text as
// the rejection.
bool handle_seed_jobs(platform::AppHandle& app, platform::Invocation& call) {
  if (call.command != "loopback_seed_jobs") return false;
  auto saved = seed(app, call.payload);
  if (saved) {
    call.responder.resolve_json("{\"saved\":" + std::to_string(*saved) + "}");
  } else {
    call.responder.reject_text(saved.error());
  }
  return true;
}

}  // namespace tavik::loopback
