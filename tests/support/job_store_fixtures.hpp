#pragma once

// Helpers for the job store's tests: sample jobs, direct SQL on a database
// file (bypassing the store, to set up or inspect rows), and calling
// commands through the dispatcher and waiting for their answer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "models/generation_output.hpp"
#include "models/job_enumerations.hpp"
#include "platform/json/json_value.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/responder.hpp"

namespace tavik::testing {

// A job with every required field filled and the given outputs count, each
// output carrying the job's id. Times are in the stored form.
models::GenerationJob sample_job(const std::string& id, models::GenerationStatus status,
                                 models::GenerationMode mode = models::GenerationMode::TextToImage,
                                 const std::string& updated_at = "2024-05-01T08:00:00+00:00", int outputs = 0);

models::GenerationOutput sample_output(const std::string& job_id, const std::string& id,
                                       models::GenerationOutputType type, const std::string& created_at);

// Runs a script on its own connection; throws std::runtime_error with
// SQLite's text on failure.
void exec_sql(const std::filesystem::path& database, const std::string& sql);

// Every row of a query, each column as its text, or none for NULL.
using SqlRow = std::vector<std::optional<std::string>>;
std::vector<SqlRow> query_rows(const std::filesystem::path& database, const std::string& sql);

// The single value of a one-row, one-column query ("" for NULL).
std::string query_value(const std::filesystem::path& database, const std::string& sql);

// Routes one call through the program's dispatcher and waits for its answer;
// throws std::runtime_error when none comes in time.
platform::Answer invoke_command(platform::AppHandle& app, const std::string& command, const json::Value& payload,
                                std::chrono::seconds limit = std::chrono::seconds(20));

// The compact JSON of an AppError rejection, as the interface receives it.
std::string rejection_json(const std::string& code, const std::string& message);

}  // namespace tavik::testing

namespace tavik::models {
// Readable failure output in the store's tests.
void PrintTo(const AppError& error, std::ostream* os);
void PrintTo(const GenerationJob& job, std::ostream* os);
}  // namespace tavik::models
