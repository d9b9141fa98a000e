/*
 * Turns stored job and output rows into models and enumerations back into stored text. A
 * `ColumnReader` fills a `JobRow` or `OutputRow` from the current statement row. `job_from_row`
 * then decodes that row's texts (error, status, mode, input, raw response) and attaches the job's
 * outputs, which it reads through `JobOutputsQuery`. That query prepares its statement once and
 * reuses it for every job on the same connection. Every step stops at the first failure and
 * returns that error rather than a half-built job.
 */
#include "storage/job_rows.hpp"

#include <utility>

#include "platform/json/json_record.hpp"
#include "platform/text/ascii_text.hpp"
#include "storage/query_sql.hpp"
#include "storage/store_errors.hpp"

namespace tavik::storage {

namespace {

// Each read either fills its target or records the first error; the row
// readers below stop at that error.
class ColumnReader {
 public:
  // Keeps only a reference to the statement, so a reader must not outlive the row it reads.
  explicit ColumnReader(const SqliteStatement& row) : row_(row) {}

  // Once an error is recorded, later reads leave their targets untouched; the partly filled row is
  // then discarded by the caller.
  void text(int column, std::string& out) {
    if (error_) return;
    auto read = row_.column_text(column);
    if (read)
      out = std::move(read).value();
    else
      error_ = std::move(read).error();
  }
  void optional_text(int column, std::optional<std::string>& out) {
    if (error_) return;
    auto read = row_.column_optional_text(column);
    if (read)
      out = std::move(read).value();
    else
      error_ = std::move(read).error();
  }
  void optional_double(int column, std::optional<double>& out) {
    if (error_) return;
    auto read = row_.column_optional_double(column);
    if (read)
      out = read.value();
    else
      error_ = std::move(read).error();
  }
  // Returned by reference so the row readers can move the recorded error out rather than copy it.
  std::optional<SqliteError>& error() { return error_; }

 private:
  const SqliteStatement& row_;
  std::optional<SqliteError> error_;
};

// Enumerations are stored as the texts their JSON form carries. The error
// path goes through the JSON reader on purpose, so the message names the
// text and the expected values exactly as a JSON read would.
template <json::IsEnum E>
Result<E, models::AppError> enum_from_db_text(const std::string& text) {
  // The matching position is cast straight to the enum, which relies on the texts being listed in
  // the enum's numeric order starting at zero.
  constexpr auto& texts = json::EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  // Reached only when no text matched; if the JSON reader accepts the text anyway, its value is
  // returned.
  auto read = json::read_from_value<E>(json::Value(text));
  if (read) return read.value();
  return make_err(map_json_error(read.error()));
}

template <json::IsEnum E>
Result<std::string, models::AppError> enum_to_db_text(E value) {
  constexpr auto& texts = json::EnumTexts<E>::texts;
  // A value of 2 with three declared texts maps to the third text; a value of 3 fails below.
  const auto index = static_cast<std::size_t>(value);
  // Only a value forged by a cast lies outside the declared variants; it has
  // no JSON text, and guessing one would store garbage.
  if (index >= texts.size()) {
    return make_err(models::new_app_error(models::error_code::kDatabaseError, "数据库枚举序列化结果无效"));
  }
  return std::string(texts[index]);
}

Result<std::optional<json::Value>, models::AppError> parse_optional_json_value(const std::optional<std::string>& text) {
  // A NULL column gives an empty optional, not an error; a present text must parse as JSON.
  if (!text) return std::optional<json::Value>();
  auto parsed = json::parse_text(*text);
  if (!parsed) return make_err(map_json_error(parsed.error()));
  return std::optional<json::Value>(std::move(parsed).value());
}

}  // namespace

// Column positions are fixed, so a job query whose select list changes order would fill the wrong
// fields or fail on a NULL in a required text column.
Result<JobRow, SqliteError> map_jobs_page_row(const SqliteStatement& row) {
  JobRow out;
  ColumnReader r(row);
  r.text(0, out.id);
  r.text(1, out.mode);
  r.text(2, out.provider);
  r.text(3, out.model);
  r.text(4, out.input_json);
  r.optional_text(5, out.tavik_task_id);
  r.text(6, out.status);
  r.optional_text(7, out.sync_status);
  r.optional_text(8, out.sync_started_at);
  r.optional_text(9, out.last_synced_at);
  r.optional_text(10, out.sync_message);
  r.optional_double(11, out.progress);
  r.optional_text(12, out.error_json);
  r.optional_text(13, out.raw_response_json);
  r.text(14, out.created_at);
  r.text(15, out.updated_at);
  // Only the first failed column's error is returned; the reads after it were skipped.
  if (r.error()) return make_err(std::move(*r.error()));
  return out;
}

// With first_column 0 this reads columns 0 to 7; a caller whose output columns start later passes
// that start instead.
Result<OutputRow, SqliteError> map_output_row(const SqliteStatement& row, int first_column) {
  OutputRow out;
  ColumnReader r(row);
  r.text(first_column + 0, out.id);
  r.text(first_column + 1, out.job_id);
  r.text(first_column + 2, out.output_type);
  r.optional_text(first_column + 3, out.remote_url);
  r.optional_text(first_column + 4, out.local_path);
  r.optional_text(first_column + 5, out.thumbnail_path);
  r.optional_text(first_column + 6, out.metadata_json);
  r.text(first_column + 7, out.created_at);
  if (r.error()) return make_err(std::move(*r.error()));
  return out;
}

Result<std::vector<OutputRow>, SqliteError> JobOutputsQuery::rows_for(std::string_view job_id) {
  // Prepared lazily on the first job, then reused; the connection behind connection_ must outlive
  // this query object.
  if (!statement_) {
    auto prepared = SqliteStatement::prepare(*connection_, sql::kJobOutputs);
    if (!prepared) return make_err(std::move(prepared).error());
    statement_.emplace(std::move(prepared).value());
  }
  SqliteStatement& stmt = *statement_;
  // Clears any earlier run so that ?1 can be bound to the new job id.
  stmt.reset();
  if (auto bound = stmt.bind_text(1, job_id); !bound) return make_err(std::move(bound).error());
  std::vector<OutputRow> rows;
  for (;;) {
    auto stepped = stmt.step();
    if (!stepped) {
      // Reset on every failure path too, so the next job can still use the statement.
      stmt.reset();
      return make_err(std::move(stepped).error());
    }
    // A false step means the rows are exhausted, not that a row failed.
    if (!stepped.value()) break;
    auto row = map_output_row(stmt);
    if (!row) {
      stmt.reset();
      return make_err(std::move(row).error());
    }
    rows.push_back(std::move(row).value());
  }
  // Reset at once so the finished read holds no lock while the caller works.
  stmt.reset();
  return rows;
}

// Builds a fresh query each call, so it prepares the statement once per job; loops over many rows
// use the other overload.
Result<models::GenerationJob, models::AppError> job_from_row(JobRow row, const SqliteConnection& connection) {
  JobOutputsQuery outputs(connection);
  return job_from_row(std::move(row), outputs);
}

Result<models::GenerationJob, models::AppError> job_from_row(JobRow row, JobOutputsQuery& outputs_query) {
  models::GenerationJob job;

  // A stored error that is not valid JSON fails the whole job rather than dropping the error.
  if (row.error_json) {
    auto error = models::generation_error_from_json_text(*row.error_json);
    if (!error) return make_err(map_json_error(error.error()));
    job.error = rewrite_legacy_error(std::move(error).value());
  }

  // row.id is still needed here, which is why the strings are moved into the job only at the end.
  auto output_rows = outputs_query.rows_for(row.id);
  if (!output_rows) return make_err(map_database_error(output_rows.error()));
  job.outputs.reserve(output_rows.value().size());
  for (OutputRow& output_row : output_rows.value()) {
    auto output = output_from_row(std::move(output_row));
    if (!output) return make_err(std::move(output).error());
    job.outputs.push_back(std::move(output).value());
  }

  auto mode = mode_from_db_text(row.mode);
  if (!mode) return make_err(std::move(mode).error());
  job.mode = mode.value();

  auto input = parse_input_json(row.input_json);
  if (!input) return make_err(std::move(input).error());
  job.input = std::move(input).value();

  auto status = enum_from_db_text<models::GenerationStatus>(row.status);
  if (!status) return make_err(std::move(status).error());
  job.status = status.value();

  if (row.sync_status) {
    auto sync_status = enum_from_db_text<models::VideoSyncStatus>(*row.sync_status);
    if (!sync_status) return make_err(std::move(sync_status).error());
    job.syncStatus = sync_status.value();
  }

  auto raw_response = parse_optional_json_value(row.raw_response_json);
  if (!raw_response) return make_err(std::move(raw_response).error());
  job.rawResponse = std::move(raw_response).value();

  // Moves happen after every fallible step, so an early return never leaves half the fields taken
  // from the row.
  job.id = std::move(row.id);
  job.provider = std::move(row.provider);
  job.model = std::move(row.model);
  job.tavikTaskId = std::move(row.tavik_task_id);
  job.syncStartedAt = std::move(row.sync_started_at);
  job.lastSyncedAt = std::move(row.last_synced_at);
  job.syncMessage = std::move(row.sync_message);
  // Copied as is; an absent progress stays absent.
  job.progress = row.progress;
  job.createdAt = std::move(row.created_at);
  job.updatedAt = std::move(row.updated_at);
  return job;
}

Result<models::GenerationOutput, models::AppError> output_from_row(OutputRow row) {
  models::GenerationOutput output;
  auto type = enum_from_db_text<models::GenerationOutputType>(row.output_type);
  if (!type) return make_err(std::move(type).error());
  output.outputType = type.value();
  auto metadata = parse_optional_json_value(row.metadata_json);
  if (!metadata) return make_err(std::move(metadata).error());
  output.metadata = std::move(metadata).value();
  output.id = std::move(row.id);
  output.jobId = std::move(row.job_id);
  output.remoteUrl = std::move(row.remote_url);
  output.localPath = std::move(row.local_path);
  output.thumbnailPath = std::move(row.thumbnail_path);
  output.createdAt = std::move(row.created_at);
  return output;
}

// These wrappers fail only for a value outside the declared variants.
Result<std::string, models::AppError> status_to_db_text(models::GenerationStatus status) {
  return enum_to_db_text(status);
}
Result<std::string, models::AppError> mode_to_db_text(models::GenerationMode mode) { return enum_to_db_text(mode); }
Result<std::string, models::AppError> sync_status_to_db_text(models::VideoSyncStatus status) {
  return enum_to_db_text(status);
}
Result<std::string, models::AppError> output_type_to_db_text(models::GenerationOutputType type) {
  return enum_to_db_text(type);
}

Result<models::GenerationMode, models::AppError> mode_from_db_text(const std::string& text) {
  return enum_from_db_text<models::GenerationMode>(text);
}

// Turns a JSON decoding failure into the store's error type so that row decoding reports one kind
// of error.
Result<models::GenerationInput, models::AppError> parse_input_json(std::string_view text) {
  auto input = models::generation_input_from_json_text(text);
  if (!input) return make_err(map_json_error(input.error()));
  return std::move(input).value();
}

// Absent stays absent; a present value is written in compact form.
Result<std::optional<std::string>, models::AppError> json_value_to_text(const std::optional<json::Value>& value) {
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(json::to_compact_text(*value));
}

// The first check lowercases ASCII letters, so "Incorrect padding" also matches. The second phrase
// is not ASCII and is matched exactly. Both message and code are replaced, and the other fields
// are kept.
models::GenerationError rewrite_legacy_error(models::GenerationError error) {
  const bool legacy = platform::ascii_lower(error.message).find("incorrect padding") != std::string::npos ||
                      error.message.find("远程视频任务的参考图片编码无效") != std::string::npos;
  if (legacy) {
    error.message = std::string(kLegacyEncodingMessage);
    error.code = std::string(models::error_code::kLegacyVideoImageEncoding);
  }
  return error;
}

}  // namespace tavik::storage
