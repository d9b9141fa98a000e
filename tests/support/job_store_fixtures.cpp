/*
 * Builds sample generation jobs and outputs for the store's tests, runs SQL directly on a database
 * file through SQLite, routes one command through the dispatcher and blocks until it answers, and
 * gives GoogleTest readable printers for errors and jobs. Each SQL helper opens its own
 * short-lived connection through Db, whose destructor closes it, so no connection stays open
 * between calls. invoke_command turns the asynchronous responder into a blocking wait through a
 * shared promise.
 */
#include "support/job_store_fixtures.hpp"

#include <sqlite3.h>

#include <future>
#include <memory>
#include <stdexcept>

#include "invoke_handler.hpp"
#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/shell/command_router.hpp"

namespace tavik::testing {

namespace {

// Owns one SQLite connection for the length of a helper call; copying is deleted so the handle is
// closed exactly once.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      // sqlite3_open_v2 may hand back a handle even when it fails, so its message is read before
      // closing; a null handle means none could be allocated.
      std::string message = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close_v2(db);
      throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    // Set-up starts a background recovery that reads the database, so a
    // test's own statement may meet a lock for a moment, as the program's do.
    sqlite3_busy_timeout(db, 5000);
  }
  ~Db() { sqlite3_close_v2(db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
};

}  // namespace

models::GenerationJob sample_job(const std::string& id, models::GenerationStatus status, models::GenerationMode mode,
                                 const std::string& updated_at, int outputs) {
  models::GenerationJob job;
  job.id = id;
  job.mode = mode;
  job.provider = "tavik-ai";
  job.model = "tavik-image-2.1-flash";
  job.input.prompt = "a lighthouse at dusk, " + id;
  job.input.size = "1024x1024";
  job.status = status;
  job.createdAt = "2024-05-01T07:59:00+00:00";
  job.updatedAt = updated_at;
  // Video modes get video outputs and every other mode gets image outputs.
  const bool video = mode == models::GenerationMode::TextToVideo || mode == models::GenerationMode::ImageToVideo;
  for (int i = 0; i < outputs; ++i) {
    // The index follows a literal zero in the seconds field, so the times keep the stored form for
    // up to ten outputs: i = 3 gives seconds "03".
    job.outputs.push_back(
        sample_output(id, id + "-out-" + std::to_string(i),
                      video ? models::GenerationOutputType::Video : models::GenerationOutputType::Image,
                      "2024-05-01T08:00:0" + std::to_string(i) + "+00:00"));
  }
  return job;
}

models::GenerationOutput sample_output(const std::string& job_id, const std::string& id,
                                       models::GenerationOutputType type, const std::string& created_at) {
  models::GenerationOutput output;
  output.id = id;
  output.jobId = job_id;
  output.outputType = type;
  output.remoteUrl = "https://cdn.example/" + id;
  output.createdAt = created_at;
  return output;
}

void exec_sql(const std::filesystem::path& database, const std::string& sql) {
  Db db(database);
  char* message = nullptr;
  if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    // The message is copied into text first because SQLite allocated it and it must be released
    // with sqlite3_free.
    sqlite3_free(message);
    throw std::runtime_error("SQL failed: " + text + " in: " + sql);
  }
}

// Every column is read as text, so numbers come back in SQLite's text form, and NULL becomes an
// empty optional rather than an empty string.
std::vector<SqlRow> query_rows(const std::filesystem::path& database, const std::string& sql) {
  Db db(database);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("SQL failed: ") + sqlite3_errmsg(db.db) + " in: " + sql);
  }
  std::vector<SqlRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    SqlRow row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back();
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // The length comes from sqlite3_column_bytes, read after sqlite3_column_text, so the copy
        // does not stop at an embedded zero byte.
        row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
      }
    }
    rows.push_back(std::move(row));
  }
  // The loop ends on the first code that is not a row; anything but SQLITE_DONE is a failure, and
  // its message is read before the statement is finalized.
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db.db);
  sqlite3_finalize(stmt);
  if (!error.empty()) throw std::runtime_error("SQL failed: " + error + " in: " + sql);
  return rows;
}

std::string query_value(const std::filesystem::path& database, const std::string& sql) {
  auto rows = query_rows(database, sql);
  // Zero rows, several rows or several columns all throw; a NULL reads the same as a stored empty
  // text.
  if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("expected one value from: " + sql);
  return rows[0][0].value_or("");
}

platform::Answer invoke_command(platform::AppHandle& app, const std::string& command, const json::Value& payload,
                                std::chrono::seconds limit) {
  // The promise is shared with the responder, so an answer that arrives after a timeout still has
  // a live promise to set.
  auto promise = std::make_shared<std::promise<platform::Answer>>();
  auto answer = promise->get_future();
  platform::Invocation call{command, payload,
                            platform::Responder([promise](platform::Answer a) { promise->set_value(std::move(a)); })};
  platform::PluginCommands plugins;
  platform::route_invocation(app, plugins, &invoke_handler, std::move(call));
  // A timeout throws while the responder keeps its own share of the promise.
  if (answer.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no answer to " + command);
  return answer.get();
}

std::string rejection_json(const std::string& code, const std::string& message) {
  json::Value v = json::Value::object();
  v["code"] = code;
  v["message"] = message;
  // The detail field is written as an explicit null, so the compact text always holds all three
  // keys.
  v["detail"] = nullptr;
  return json::to_compact_text(v);
}

}  // namespace tavik::testing

namespace tavik::models {

// GoogleTest finds these printers by argument-dependent lookup, which is why they sit in the
// models namespace.
void PrintTo(const AppError& error, std::ostream* os) { *os << json::to_compact_text(app_error_to_json_value(error)); }

void PrintTo(const GenerationJob& job, std::ostream* os) { *os << json::to_text(job); }

}  // namespace tavik::models
