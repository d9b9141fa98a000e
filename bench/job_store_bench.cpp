// The job and gallery commands against databases of 1,000 and 100,000 jobs
// with 1 to 4 outputs each, side by side with SQL stepped directly through
// the SQLite C API on a fresh connection. Each case is measured four ways:
//   old_sql  the statements the store ran before its page indexes, alone;
//   new_sql  the statements the store runs now, alone (the floor: what any
//            implementation of these queries must pay); for a gallery page
//            that is the file's change counter and the page, its counts
//            being kept in memory;
//   store    the blocking store operation (rows read, JSON parsed, records
//            built), with the gallery's counts kept in memory as the
//            program keeps them;
//   command  the whole command through the dispatcher: arguments read, the
//            database gate, the blocking-pool hop, the store operation and
//            the answer's JSON.
// The SQL ways and the store are timed on a blocking-pool thread, where the
// command's database work runs too. The summary at the end prints, per case,
// the four times at both sizes and how the 100,000-job time compares with
// the 1,000-job one; the counters old_sql_ms, new_sql_ms, store_ms and
// command_ms hold the times per call.
//
// On 1,000 jobs the offsets 10,000 and 90,000 lie past the end; the same
// positions in the list (10 % and 90 %) are measured there as offsets 100
// and 900.
//
// Each database is built once per run into a temporary folder (one
// transaction, prepared statements) and removed at exit.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "app_setup.hpp"
#include "invoke_handler.hpp"
#include "models/generation_input.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/command_router.hpp"
#include "platform/text/uuid.hpp"
#include "services/job_recovery_service.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_count_cache.hpp"
#include "storage/gallery_query.hpp"
#include "storage/job_queries.hpp"
#include "storage/legacy_query_sql.hpp"
#include "storage/page_window.hpp"
#include "storage/query_sql.hpp"

using namespace tavik;

namespace {

constexpr int kSmall = 1'000;
constexpr int kLarge = 100'000;

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// ----------------------------------------------------------------- the data

const char* const kPrompts[] = {
    "一只橘猫在雨后的屋顶上慢慢走过，霓虹灯倒映在水洼里，镜头缓缓推近，电影感，35mm 胶片质感",
    "A lighthouse on a basalt cliff at dusk, long exposure, crashing waves, volumetric light, ultra detailed, "
    "golden hour, wide angle",
    "赛博朋克风格的城市夜景，飞行汽车穿梭在高楼之间，雨夜，反射，细节丰富，8k",
    "Portrait of an elderly fisherman mending nets, Rembrandt lighting, oil painting, visible brush strokes",
    "水墨风格的山水画，远山如黛，近处一叶扁舟，留白，意境深远",
};

std::string time_text(std::int64_t millis) {
  const auto tp = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(millis));
  const auto secs = std::chrono::floor<std::chrono::seconds>(tp);
  const auto ms = (tp - secs).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  if (ms == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  }
  return buf;
}

void build_database(const std::filesystem::path& path, int jobs) {
  auto ready = storage::init_database(storage::DatabaseFile(path));
  if (!ready) throw std::runtime_error(ready.error().message);

  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  check(sqlite3_exec(db, "PRAGMA foreign_keys = ON; BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* job_stmt = nullptr;
  sqlite3_stmt* output_stmt = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO generation_jobs (id, mode, provider, model, input_json, tavik_task_id, status, "
                           "sync_status, sync_started_at, last_synced_at, sync_message, progress, error_json, "
                           "raw_response_json, created_at, updated_at) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                           -1, &job_stmt, nullptr),
        db, "prepare jobs");
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO generation_outputs (id, job_id, output_type, remote_url, local_path, "
                           "thumbnail_path, metadata_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                           -1, &output_stmt, nullptr),
        db, "prepare outputs");

  std::mt19937_64 rng(20240501);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  std::int64_t clock = 1'700'000'000'000;  // ms

  for (int n = 0; n < jobs; ++n) {
    clock += 1000 + pick(60'000);
    const std::string id = platform::new_uuid_v4();
    const int mode_roll = pick(100);
    const char* mode = mode_roll < 60   ? "text-to-image"
                       : mode_roll < 75 ? "image-to-image"
                       : mode_roll < 90 ? "text-to-video"
                                        : "image-to-video";
    const bool video = mode_roll >= 75;
    const int status_roll = pick(100);
    const char* status = status_roll < 70   ? "succeeded"
                         : status_roll < 80 ? "failed"
                         : status_roll < 85 ? "cancelled"
                         : status_roll < 90 ? "queued"
                         : status_roll < 95 ? "running"
                                            : "draft";

    models::GenerationInput input;
    input.prompt = kPrompts[pick(5)];
    input.negativePrompt = "blurry, low quality, watermark, text, deformed hands";
    if (mode_roll >= 60 && mode_roll < 75) {
      input.localImagePaths = {"/home/user/.local/share/app.tavik.oculo/input/images/" + platform::new_uuid_v4() +
                               ".png"};
    }
    if (video) {
      input.width = 1280;
      input.height = 720;
      input.numFrames = 121;
      input.frameRate = 24;
    } else {
      input.size = "1024x1024";
    }
    input.seed = static_cast<std::int64_t>(rng() % 4'000'000'000ULL);
    const std::string input_json = json::to_text(input);
    const std::string task_id = "task_" + platform::new_uuid_v4();
    const std::string created = time_text(clock - 30'000);
    const std::string updated = time_text(clock);
    const int outputs = 1 + pick(4);

    std::string raw;
    if (video) {
      raw = R"({"completed_at":1765610991,"created_at":1765610784,"id":")" + task_id +
            R"(","model":"tavik-video-v2.0","object":"video","output":{"duration":5.04,"urls":[)";
      for (int i = 0; i < outputs; ++i) {
        raw += std::string(i ? "," : "") + "\"https://cdn.tavik.example/outputs/2026/12/13/" + task_id + "-" +
               std::to_string(i) + ".mp4?sig=a1b2c3d4e5f6a7b8c9d0\"";
      }
      raw += R"(]},"progress":100,"seconds":"5","size":"1280x720","status":"completed","usage":{"credits":12.5}})";
    } else {
      raw = R"({"created":1765610784,"data":[)";
      for (int i = 0; i < outputs; ++i) {
        raw += std::string(i ? "," : "") +
               R"({"revised_prompt":"A detailed rendering of the requested scene with )"
               R"(dramatic lighting and rich texture","url":"https://cdn.tavik.example/outputs/2026/12/13/)" +
               task_id + "-" + std::to_string(i) + ".png?sig=a1b2c3d4e5f6a7b8c9d0\"}";
      }
      raw +=
          R"(],"model":"tavik-image-2.1-flash","usage":{"input_tokens":64,"output_tokens":4096,"total_tokens":4160}})";
    }

    sqlite3_reset(job_stmt);
    sqlite3_clear_bindings(job_stmt);
    text(job_stmt, 1, id);
    text(job_stmt, 2, mode);
    text(job_stmt, 3, "tavik-ai");
    text(job_stmt, 4, video ? "tavik-video-v2.0" : "tavik-image-2.1-flash");
    text(job_stmt, 5, input_json);
    if (video) text(job_stmt, 6, task_id);
    text(job_stmt, 7, status);
    if (video) {
      text(job_stmt, 8, "paused");
      text(job_stmt, 9, created);
      text(job_stmt, 10, updated);
      text(job_stmt, 11, "已手动暂停自动同步");
    }
    sqlite3_bind_double(job_stmt, 12, 100.0);
    if (std::string_view(status) == "failed") {
      text(
          job_stmt, 13,
          R"({"code":"tavik_api_error","message":"Tavik API 请求失败: content policy violation","detail":{"status":400}})");
    }
    text(job_stmt, 14, raw);
    text(job_stmt, 15, created);
    text(job_stmt, 16, updated);
    check(sqlite3_step(job_stmt), db, "insert job");

    for (int i = 0; i < outputs; ++i) {
      const std::string output_id = platform::new_uuid_v4();
      const char* ext = video ? ".mp4" : ".png";
      sqlite3_reset(output_stmt);
      sqlite3_clear_bindings(output_stmt);
      text(output_stmt, 1, output_id);
      text(output_stmt, 2, id);
      text(output_stmt, 3, video ? "video" : "image");
      text(output_stmt, 4,
           "https://cdn.tavik.example/outputs/2026/12/13/" + task_id + "-" + std::to_string(i) + ext +
               "?sig=a1b2c3d4e5f6a7b8c9d0");
      text(output_stmt, 5,
           std::string("/home/user/.local/share/app.tavik.oculo/output/") + (video ? "videos/" : "images/") +
               output_id + ext);
      text(
          output_stmt, 7,
          video
              ? R"({"duration":5.04,"format":"mp4","height":720,"width":1280})"
              : R"({"format":"png","height":1024,"revisedPrompt":"A detailed rendering of the requested scene","width":1024})");
      text(output_stmt, 8, time_text(clock - 1000 + i));
      check(sqlite3_step(output_stmt), db, "insert output");
    }
  }
  sqlite3_finalize(job_stmt);
  sqlite3_finalize(output_stmt);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close_v2(db);
}

class BenchDatabase {
 public:
  explicit BenchDatabase(int jobs)
      : jobs_(jobs), dir_(std::filesystem::temp_directory_path() / ("tavik-bench-" + platform::new_uuid_v4())) {
    const auto started = std::chrono::steady_clock::now();
    std::filesystem::create_directories(dir_);
    build_database(path(), jobs);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "built %d jobs in %.1f s: %s (%.0f MiB)\n", jobs, took, path().c_str(),
                 static_cast<double>(std::filesystem::file_size(path())) / (1024.0 * 1024.0));
  }
  ~BenchDatabase() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int jobs() const { return jobs_; }
  std::filesystem::path dir() const { return dir_; }
  std::filesystem::path path() const { return dir_ / "tavik.db"; }

 private:
  int jobs_;
  std::filesystem::path dir_;
};

BenchDatabase& database(int jobs) {
  static std::map<int, std::unique_ptr<BenchDatabase>> built;
  auto& db = built[jobs];
  if (!db) db = std::make_unique<BenchDatabase>(jobs);
  return *db;
}

// ------------------------------------------------------------------ the SQL

// A fresh connection configured like the store's, as every operation must
// open one.
struct FloorConnection {
  sqlite3* db = nullptr;
  explicit FloorConnection(const std::filesystem::path& path) {
    check(sqlite3_open_v2(path.c_str(), &db, storage::kOpenFlags, nullptr), db, "open");
    check(sqlite3_exec(db, std::string(storage::kConnectionScript).c_str(), nullptr, nullptr, nullptr), db, "script");
  }
  ~FloorConnection() { sqlite3_close_v2(db); }
  sqlite3_stmt* prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr), db, "prepare");
    return stmt;
  }
};

// Touches every column of the current row so the SQL ways read what the
// store reads.
std::size_t touch_row(sqlite3_stmt* stmt) {
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    if (sqlite3_column_type(stmt, i) == SQLITE_FLOAT) {
      bytes += static_cast<std::size_t>(sqlite3_column_double(stmt, i));
    } else {
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
    }
  }
  return bytes;
}

void bind_filter(sqlite3_stmt* stmt, int index, const char* filter) {
  if (filter)
    sqlite3_bind_text(stmt, index, filter, -1, SQLITE_STATIC);
  else
    sqlite3_bind_null(stmt, index);
}

std::size_t step_all(FloorConnection& c, sqlite3_stmt* stmt, std::vector<std::string>* ids = nullptr) {
  std::size_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    bytes += touch_row(stmt);
    if (ids) ids->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  check(rc, c.db, "step");
  sqlite3_finalize(stmt);
  return bytes;
}

// The value of a one-row, one-column count, finalizing the statement.
std::int64_t step_count(FloorConnection& c, sqlite3_stmt* stmt) {
  check(sqlite3_step(stmt), c.db, "count");
  const std::int64_t n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return n;
}

// The new statements are placed as the store places them: in one read
// transaction, by the count, read from the nearer end.
std::size_t sql_jobs_page(const std::filesystem::path& path, bool legacy, int limit, int offset, const char* status) {
  FloorConnection c(path);
  std::size_t bytes = 0;
  std::vector<std::string> ids;
  if (legacy) {
    sqlite3_stmt* count = c.prepare(storage::legacy_sql::kCountJobs);
    bind_filter(count, 1, status);
    bytes += static_cast<std::size_t>(step_count(c, count));
    sqlite3_stmt* page = c.prepare(storage::legacy_sql::kJobsPage);
    bind_filter(page, 1, status);
    sqlite3_bind_int64(page, 2, limit);
    sqlite3_bind_int64(page, 3, offset);
    bytes += step_all(c, page, &ids);
  } else {
    check(sqlite3_exec(c.db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), c.db, "begin");
    sqlite3_stmt* count = c.prepare(status ? storage::sql::kCountJobsWithStatus : storage::sql::kCountAllJobs);
    if (status) bind_filter(count, 1, status);
    const std::int64_t total = step_count(c, count);
    bytes += static_cast<std::size_t>(total);
    if (auto window = storage::page_window(static_cast<std::uint64_t>(total), static_cast<std::uint32_t>(limit),
                                           static_cast<std::uint32_t>(offset))) {
      sqlite3_stmt* page = c.prepare(
          status ? (window->from_end ? storage::sql::kJobsWithStatusPageFromEnd : storage::sql::kJobsWithStatusPage)
                 : (window->from_end ? storage::sql::kAllJobsPageFromEnd : storage::sql::kAllJobsPage));
      const int first = status ? 2 : 1;
      if (status) bind_filter(page, 1, status);
      sqlite3_bind_int64(page, first, static_cast<std::int64_t>(window->take));
      sqlite3_bind_int64(page, first + 1, static_cast<std::int64_t>(window->skip));
      bytes += step_all(c, page, &ids);
    }
  }
  sqlite3_stmt* outputs = c.prepare(legacy ? storage::legacy_sql::kJobOutputs : storage::sql::kJobOutputs);
  int rc;
  for (const auto& id : ids) {
    sqlite3_reset(outputs);
    sqlite3_bind_text(outputs, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    while ((rc = sqlite3_step(outputs)) == SQLITE_ROW) bytes += touch_row(outputs);
    check(rc, c.db, "outputs");
  }
  sqlite3_finalize(outputs);
  if (!legacy) check(sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr), c.db, "commit");
  return bytes;
}

std::size_t sql_job_stats(const std::filesystem::path& path, bool legacy) {
  FloorConnection c(path);
  return step_all(c, c.prepare(legacy ? storage::legacy_sql::kJobStats : storage::sql::kJobStatusCounts));
}

// The gallery's counts as kept in memory for each database; the first page
// of a run counts them, as the program's first page does.
storage::GalleryCountCache& gallery_counts(int jobs) {
  static std::map<int, std::unique_ptr<storage::GalleryCountCache>> caches;
  auto& cache = caches[jobs];
  if (!cache) cache = std::make_unique<storage::GalleryCountCache>();
  return *cache;
}

// The counts that the store finds in memory, read once per database.
const std::int64_t* known_gallery_counts(const std::filesystem::path& path) {
  static std::map<std::filesystem::path, std::array<std::int64_t, 3>> known;
  auto& counts = known[path];
  if (counts[0] == 0) {
    FloorConnection c(path);
    sqlite3_stmt* stmt = c.prepare(storage::sql::kGalleryCounts);
    check(sqlite3_step(stmt), c.db, "counts");
    for (int i = 0; i < 3; ++i) counts[static_cast<std::size_t>(i)] = sqlite3_column_int64(stmt, i);
    sqlite3_finalize(stmt);
  }
  return counts.data();
}

// What the store does to know that its kept counts still hold: the read
// lock, then the change counter from the file's header.
std::uint32_t read_change_counter(FloorConnection& c) {
  step_all(c, c.prepare("PRAGMA schema_version"));
  sqlite3_file* file = nullptr;
  check(sqlite3_file_control(c.db, "main", SQLITE_FCNTL_FILE_POINTER, &file), c.db, "file");
  unsigned char header[28];
  check(file->pMethods->xRead(file, header, sizeof header, 0), c.db, "header");
  return (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) | (std::uint32_t{header[26]} << 8) |
         header[27];
}

std::size_t sql_gallery_page(const std::filesystem::path& path, bool legacy, int limit, int offset, const char* type) {
  const std::int64_t* counts = legacy ? nullptr : known_gallery_counts(path);
  FloorConnection c(path);
  std::size_t bytes = 0;
  if (legacy) {
    sqlite3_stmt* count = c.prepare(storage::legacy_sql::kGalleryCount);
    bind_filter(count, 1, type);
    bytes += step_all(c, count);
    bytes += step_all(c, c.prepare(storage::legacy_sql::kGalleryTypeCounts));
    sqlite3_stmt* page = c.prepare(storage::legacy_sql::kGalleryPage);
    bind_filter(page, 3, type);
    sqlite3_bind_int64(page, 1, limit);
    sqlite3_bind_int64(page, 2, offset);
    return bytes + step_all(c, page);
  }
  check(sqlite3_exec(c.db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), c.db, "begin");
  bytes += read_change_counter(c);
  const int column = !type ? 0 : std::string_view(type) == "image" ? 1 : 2;
  const std::int64_t total = counts[column];
  bytes += static_cast<std::size_t>(total);
  if (auto window = storage::page_window(static_cast<std::uint64_t>(total), static_cast<std::uint32_t>(limit),
                                         static_cast<std::uint32_t>(offset))) {
    sqlite3_stmt* page =
        c.prepare(type ? (window->from_end ? storage::sql::kGalleryPageOfTypeFromEnd : storage::sql::kGalleryPageOfType)
                       : (window->from_end ? storage::sql::kAllGalleryPageFromEnd : storage::sql::kAllGalleryPage));
    if (type) bind_filter(page, 3, type);
    sqlite3_bind_int64(page, 1, static_cast<std::int64_t>(window->take));
    sqlite3_bind_int64(page, 2, static_cast<std::int64_t>(window->skip));
    bytes += step_all(c, page);
  }
  check(sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr), c.db, "commit");
  return bytes;
}

// ----------------------------------------------------------- the command path

struct CommandHost {
  platform::Runtime runtime;
  platform::AppHandle app;
  platform::PluginCommands plugins;
  explicit CommandHost(const std::filesystem::path& dir) : app{dir, runtime, nullptr} {
    auto setup = setup_app(app);
    if (!setup) throw std::runtime_error(setup.error());
    // Set-up's recovery ends every queued or running image job of the
    // seeded data as failed, one save at a time (thousands on the large
    // database): measured while it runs, every case would share the
    // database with those writes, and the data would change under it.
    const auto started = std::chrono::steady_clock::now();
    auto recovery = app.state().try_get<services::StartupRecovery>();
    while (recovery && !recovery->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::fprintf(stderr, "start-up recovery of %s took %.1f s\n", dir.c_str(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }

  std::string call(const std::string& command, const json::Value& args) {
    std::promise<platform::Answer> promise;
    auto answer = promise.get_future();
    platform::route_invocation(app, plugins, &invoke_handler,
                               platform::Invocation{command, args, platform::Responder([&promise](platform::Answer a) {
                                                      promise.set_value(std::move(a));
                                                    })});
    platform::Answer a = answer.get();
    if (a.kind != platform::Answer::Kind::Json) throw std::runtime_error(command + " failed: " + a.body);
    return std::move(a.body);
  }
};

CommandHost& host(int jobs) {
  static std::map<int, std::unique_ptr<CommandHost>> hosts;
  auto& h = hosts[jobs];
  if (!h) h = std::make_unique<CommandHost>(database(jobs).dir());
  return *h;
}

// ---------------------------------------------------------------- the cases

std::optional<models::GenerationStatus> status_of(const char* text) {
  if (!text) return std::nullopt;
  return json::read_from_value<models::GenerationStatus>(json::Value(text)).value();
}
std::optional<models::GenerationOutputType> type_of(const char* text) {
  if (!text) return std::nullopt;
  return json::read_from_value<models::GenerationOutputType>(json::Value(text)).value();
}

// Runs f on a thread of the runtime's blocking pool, where the command's own
// SQLite work runs, and answers how long f took there (the hop to the pool
// and back is not counted). Threads differ in speed on a shared machine and
// in allocator state, so the SQL must run where the command runs.
asio::awaitable<double> time_on_pool(platform::BlockingPool& pool, const std::function<std::size_t()>& f) {
  auto timed = [&f] {
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  auto outcome = co_await pool.run(std::move(timed));
  if (!outcome) throw std::runtime_error(outcome.error().describe());
  co_return outcome.value();
}

// The four ways of one case, run in turn within every iteration (starting
// with a different one each time), so that load from elsewhere on the
// machine falls on all of them alike instead of on whichever ran last. The
// SQL and store ways are timed on a pool thread; the command way from the
// caller's side, so it also pays the dispatch, the pool hop and the answer.
constexpr std::size_t kWays = 4;
constexpr const char* kWayNames[kWays] = {"old_sql_ms", "new_sql_ms", "store_ms", "command_ms"};

struct Ways {
  std::function<std::size_t()> old_sql, new_sql, store, command;
};

// --without_old_sql leaves the statements from before the page indexes out:
// on the large database one of them takes seconds, so that a run would
// otherwise time the other ways a handful of times per case.
bool without_old_sql = false;

void run_ways(benchmark::State& state, int jobs, const Ways& ways) {
  const std::function<std::size_t()>* way_fns[kWays] = {&ways.old_sql, &ways.new_sql, &ways.store, &ways.command};
  double spent[kWays] = {0, 0, 0, 0};
  std::size_t round = 0;
  CommandHost& h = host(jobs);
  for (auto _ : state) {
    for (std::size_t k = 0; k < kWays; ++k) {
      const std::size_t way = (round + k) % kWays;
      if (way == 0 && without_old_sql) continue;
      if (way == 3) {
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize((*way_fns[way])());
        spent[way] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      } else {
        spent[way] += h.runtime.block_on(time_on_pool(h.runtime.blocking(), *way_fns[way]));
      }
    }
    ++round;
  }
  for (std::size_t way = 0; way < kWays; ++way) {
    state.counters[kWayNames[way]] = benchmark::Counter(spent[way], benchmark::Counter::kAvgIterations);
  }
}

// Case names are "<jobs> jobs/<case>"; the summary pairs the two sizes by
// <case>.
void register_case(int jobs, const std::string& name, Ways ways) {
  benchmark::RegisterBenchmark((std::to_string(jobs) + " jobs/" + name).c_str(),
                               [jobs, ways = std::move(ways)](benchmark::State& s) { run_ways(s, jobs, ways); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void register_jobs_page(int jobs, int limit, int offset, const char* status) {
  json::Value args{{"limit", limit}, {"offset", offset}};
  if (status) args["status"] = status;
  register_case(jobs,
                "list_jobs_page/limit:" + std::to_string(limit) + "/offset:" + std::to_string(offset) +
                    "/status:" + (status ? status : "any"),
                Ways{[=] { return sql_jobs_page(database(jobs).path(), true, limit, offset, status); },
                     [=] { return sql_jobs_page(database(jobs).path(), false, limit, offset, status); },
                     [=] {
                       auto page = storage::query_jobs_page(storage::DatabaseFile(database(jobs).path()),
                                                            static_cast<std::uint32_t>(limit),
                                                            static_cast<std::uint32_t>(offset), status_of(status));
                       if (!page) throw std::runtime_error(page.error().message);
                       return page.value().items.size();
                     },
                     [=] { return host(jobs).call("list_jobs_page", args).size(); }});
}

void register_job_stats(int jobs) {
  register_case(jobs, "get_job_stats",
                Ways{[=] { return sql_job_stats(database(jobs).path(), true); },
                     [=] { return sql_job_stats(database(jobs).path(), false); },
                     [=] {
                       auto stats = storage::count_jobs_by_status(storage::DatabaseFile(database(jobs).path()));
                       if (!stats) throw std::runtime_error(stats.error().message);
                       return static_cast<std::size_t>(stats.value().total);
                     },
                     [=] { return host(jobs).call("get_job_stats", json::Value::object()).size(); }});
}

void register_gallery_page(int jobs, int limit, int offset, const char* type) {
  json::Value args{{"limit", limit}, {"offset", offset}};
  if (type) args["outputType"] = type;
  register_case(jobs,
                "list_gallery_items_page/limit:" + std::to_string(limit) + "/offset:" + std::to_string(offset) +
                    "/type:" + (type ? type : "any"),
                Ways{[=] { return sql_gallery_page(database(jobs).path(), true, limit, offset, type); },
                     [=] { return sql_gallery_page(database(jobs).path(), false, limit, offset, type); },
                     [=] {
                       auto page = storage::query_gallery_page(
                           storage::DatabaseFile(database(jobs).path()), static_cast<std::uint32_t>(limit),
                           static_cast<std::uint32_t>(offset), type_of(type), &gallery_counts(jobs));
                       if (!page) throw std::runtime_error(page.error().message);
                       return page.value().items.size();
                     },
                     [=] { return host(jobs).call("list_gallery_items_page", args).size(); }});
}

// Prints the usual table, then every case at both sizes: the four times per
// size and the 100,000-job command time as a multiple of the 1,000-job one.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the median stands for the case; without, the run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.str();
      const std::string real_time = "/real_time";
      if (name.ends_with(real_time)) name.resize(name.size() - real_time.size());
      const auto slash = name.find(" jobs/");
      if (slash == std::string::npos) continue;
      const int jobs = std::stoi(name.substr(0, slash));
      auto& row = rows_[name.substr(slash + 6)][jobs];
      if (!median && row.times[0] != 0.0) continue;
      for (std::size_t way = 0; way < kWays; ++way) row.times[way] = run.counters.at(kWayNames[way]);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-52s %7s %10s %10s %10s %10s %8s %8s\n", "case", "jobs", "old sql", "new sql", "store", "command",
                "old/new", "cmd x");
    for (const auto& [name, sizes] : rows_) {
      const Row* small = sizes.contains(kSmall) ? &sizes.at(kSmall) : nullptr;
      for (const auto& [jobs, row] : sizes) {
        char growth[32] = "";
        if (jobs == kLarge && small) std::snprintf(growth, sizeof growth, "%7.2fx", row.times[3] / small->times[3]);
        std::printf("%-52s %7d %10.3f %10.3f %10.3f %10.3f %7.1fx %8s\n", name.c_str(), jobs, row.times[0],
                    row.times[1], row.times[2], row.times[3], row.times[0] / row.times[1], growth);
      }
    }
    std::printf("(milliseconds per call; old/new: old SQL over new SQL; cmd x: command time on %d jobs over %d)\n",
                kLarge, kSmall);
  }

 private:
  struct Row {
    double times[kWays] = {0, 0, 0, 0};
  };
  std::map<std::string, std::map<int, Row>> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int jobs : {kSmall, kLarge}) {
    // The absolute offsets of the goal, and the same positions in the list.
    std::vector<int> offsets = {0, 10'000, 90'000};
    if (jobs != kLarge) {
      offsets.push_back(jobs / 10);
      offsets.push_back(jobs * 9 / 10);
    }
    for (int offset : offsets) {
      for (const char* status : {static_cast<const char*>(nullptr), "succeeded"}) {
        register_jobs_page(jobs, 20, offset, status);
      }
    }
    // Halfway is where reading from the nearer end helps least.
    register_jobs_page(jobs, 20, jobs / 2, nullptr);
    register_jobs_page(jobs, 100, 0, nullptr);
    register_job_stats(jobs);
    register_gallery_page(jobs, 12, 0, nullptr);
    register_gallery_page(jobs, 60, 0, nullptr);
    register_gallery_page(jobs, 60, 10'000, nullptr);
    if (jobs != kLarge) register_gallery_page(jobs, 60, jobs / 10, nullptr);
    register_gallery_page(jobs, 12, 0, "video");
    register_gallery_page(jobs, 60, 0, "image");
  }

  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--without_old_sql") {
      without_old_sql = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int jobs : {kSmall, kLarge}) {
    (void)host(jobs);
    // The first gallery page of a run is timed here, on its own: the cases
    // measure the pages that follow it.
    const auto started = std::chrono::steady_clock::now();
    (void)host(jobs).call("list_gallery_items_page", json::Value{{"limit", 12}, {"offset", 0}});
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "first gallery page on %d jobs: %.3f ms\n", jobs, took);
    auto page = storage::query_gallery_page(storage::DatabaseFile(database(jobs).path()), 12, 0, std::nullopt,
                                            &gallery_counts(jobs));
    if (!page) throw std::runtime_error(page.error().message);
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
