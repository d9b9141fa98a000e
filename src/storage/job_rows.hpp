#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/app_error.hpp"
#include "models/generation_error.hpp"
#include "models/generation_input.hpp"
#include "models/generation_job.hpp"
#include "models/generation_output.hpp"
#include "models/job_enumerations.hpp"
#include "platform/json/json_value.hpp"
#include "platform/result.hpp"
#include "storage/sqlite_connection.hpp"
#include "storage/sqlite_error.hpp"
#include "storage/sqlite_statement.hpp"

namespace tavik::storage {

// The sixteen columns of one job row as stored, in the order every job query
// selects them.
struct JobRow {
  std::string id;
  std::string mode;
  std::string provider;
  std::string model;
  std::string input_json;
  std::optional<std::string> tavik_task_id;
  std::string status;
  std::optional<std::string> sync_status;
  std::optional<std::string> sync_started_at;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> sync_message;
  std::optional<double> progress;
  std::optional<std::string> error_json;
  std::optional<std::string> raw_response_json;
  std::string created_at;
  std::string updated_at;
};

// The eight columns of one output row as stored.
struct OutputRow {
  std::string id;
  std::string job_id;
  std::string output_type;
  std::optional<std::string> remote_url;
  std::optional<std::string> local_path;
  std::optional<std::string> thumbnail_path;
  std::optional<std::string> metadata_json;
  std::string created_at;
};

// Reads columns 0..15 of the current row.
Result<JobRow, SqliteError> map_jobs_page_row(const SqliteStatement& row);
// Reads columns first..first+7 of the current row (the gallery puts the
// output's columns first, the job queries select nothing else).
Result<OutputRow, SqliteError> map_output_row(const SqliteStatement& row, int first_column = 0);

// The outputs of one job after another on one connection, with one prepared
// statement for all of them: a page of jobs would otherwise prepare the same
// query once per job.
class JobOutputsQuery {
 public:
  explicit JobOutputsQuery(const SqliteConnection& connection) : connection_(&connection) {}
  // Every output row of the job, oldest first.
  Result<std::vector<OutputRow>, SqliteError> rows_for(std::string_view job_id);

 private:
  const SqliteConnection* connection_;
  std::optional<SqliteStatement> statement_;
};

// A stored job with its outputs; the stored error is returned with the legacy
// rewrite applied (the row itself is not changed).
Result<models::GenerationJob, models::AppError> job_from_row(JobRow row, const SqliteConnection& connection);
Result<models::GenerationJob, models::AppError> job_from_row(JobRow row, JobOutputsQuery& outputs);
Result<models::GenerationOutput, models::AppError> output_from_row(OutputRow row);

Result<std::string, models::AppError> status_to_db_text(models::GenerationStatus status);
Result<std::string, models::AppError> mode_to_db_text(models::GenerationMode mode);
Result<std::string, models::AppError> sync_status_to_db_text(models::VideoSyncStatus status);
Result<std::string, models::AppError> output_type_to_db_text(models::GenerationOutputType type);

Result<models::GenerationMode, models::AppError> mode_from_db_text(const std::string& text);

Result<models::GenerationInput, models::AppError> parse_input_json(std::string_view text);
Result<std::optional<std::string>, models::AppError> json_value_to_text(const std::optional<json::Value>& value);

// Errors stored by clients that encoded video reference images in a way the
// service later refused; they are shown as one clear message instead of the
// raw decoder complaint.
inline constexpr std::string_view kLegacyEncodingMessage =
    "此任务由旧版客户端使用不兼容的参考图编码创建，远程任务已终止。请使用修复后参数重新生成。";
models::GenerationError rewrite_legacy_error(models::GenerationError error);

}  // namespace tavik::storage
