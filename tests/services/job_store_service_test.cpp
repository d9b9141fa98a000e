/*
 * Exercises the job and gallery stores on a temporary SQLite database. It drives them first
 * through JobService and GalleryService on a runtime, then through the command dispatcher as the
 * interface reaches them. The service tests cover round-trips and announcements, size bounds on
 * stored texts, rows and pages, page limits, and how store failures become database errors. The
 * same holds for tasks that throw or are cancelled. The command tests set the app up and wait for
 * start-up recovery. They then check answers on an empty database, argument rejections, missing
 * services, blank ids and the rules for deleting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app_setup.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/event_sink.hpp"
#include "platform/text/base64.hpp"
#include "services/gallery_service.hpp"
#include "services/job_service.hpp"
#include "services/job_text_bound.hpp"
#include "storage/database_file.hpp"
#include "storage/sqlite_store.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/startup_recovery.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using models::GenerationMode;
using models::GenerationOutputType;
using models::GenerationStatus;
using platform::Answer;
using tavik::testing::invoke_command;
using tavik::testing::query_value;
using tavik::testing::rejection_json;
using tavik::testing::sample_job;
using tavik::testing::TempDir;

namespace {

// An event sink that records each emitted event under a mutex. When built with a failure text, it
// refuses every emit with that text and records nothing.
class RecordingSink : public platform::EventSink {
 public:
  explicit RecordingSink(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}
  Result<Unit, std::string> emit(std::string_view event, std::string_view payload) override {
    if (failure_) return make_err(*failure_);
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::string(payload));
    return Unit{};
  }
  // Returns a copy taken under the lock, so a caller can read it while other threads keep
  // emitting.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::optional<std::string> failure_;
  // The mutex is mutable so that the const events() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

json::Value payload(const char* text) { return json::parse_text(text).value(); }

// Each test gets a fresh temporary folder with an initialised tavik.db and a two-worker runtime.
// The job and gallery services share that one database file.
class JobStoreService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok()); }

  // Runs a coroutine to completion on the fixture's runtime and returns its result, so service
  // calls read as plain synchronous steps.
  template <class T>
  T await(asio::awaitable<T> op) {
    return runtime.block_on(std::move(op));
  }

  // Members are initialised in declaration order. temp exists before db is built from its path,
  // and runtime exists before pool refers to its blocking pool.
  TempDir temp;
  std::filesystem::path db = temp.path() / "tavik.db";
  platform::Runtime runtime{2};
  platform::BlockingPool& pool = runtime.blocking();
  services::JobService jobs{storage::DatabaseFile(db)};
  services::GalleryService gallery{storage::DatabaseFile(db)};
};

TEST_F(JobStoreService, SavedJobComesBackUnchangedAndIsAnnouncedOnlyOnRequest) {
  auto sink = std::make_shared<RecordingSink>();
  platform::AppHandle app{temp.path(), runtime, sink};
  auto job =
      sample_job("job-1", GenerationStatus::Running, GenerationMode::TextToVideo, "2024-05-01T08:00:00+00:00", 2);
  job.tavikTaskId = "task-1";
  job.rawResponse = payload(R"({"status":"running","id":"task-1"})");

  auto saved = await(jobs.save_job(pool, job));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved.value(), job);
  // Saving alone announces nothing, and the announcement is a separate call.
  EXPECT_TRUE(sink->events().empty());

  // The task id is given with a trailing newline and still finds the job, so the lookup trims its
  // argument.
  auto found = await(jobs.find_job_by_tavik_task_id(pool, "task-1\n"));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), std::optional<models::GenerationJob>(job));
  EXPECT_EQ(await(jobs.list_jobs_page(pool, std::nullopt, std::nullopt, std::nullopt)).value().items,
            std::vector<models::GenerationJob>{job});

  // The announcement goes out under the job-updated event, with the job's full JSON as its
  // payload.
  ASSERT_TRUE(services::emit_job_updated(app, saved.value()).ok());
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "generation://job-updated");
  EXPECT_EQ(events[0].second, json::to_text(job));

  // When the sink refuses, the call answers an unknown_error whose message ends with the sink's
  // own text.
  platform::AppHandle refusing{temp.path(), runtime, std::make_shared<RecordingSink>("window closed")};
  EXPECT_EQ(services::emit_job_updated(refusing, job).error(),
            models::new_app_error("unknown_error", "发送任务状态事件失败: window closed"));
}

// A job's error and synchronisation messages are stored, answered and so
// announced with at most the bound of a job's texts: cut before the character
// that would cross it (room left for the mark), the mark naming the original
// size; a text within the bound is kept as it is, and everything else of the
// job too.
TEST_F(JobStoreService, MessagesBeyondTheBoundAreStoredCutAtAWholeCharacter) {
  constexpr std::size_t kBound = services::kMaxJobTextBytes;
  const std::string mark_50m = "…（已截断，原文 50000000 字节）";
  const std::string mark_bound = "…（已截断，原文 " + std::to_string(kBound + 1) + " 字节）";
  // Each mark names the original size, so its length depends on the digits of that size. Each cut
  // keeps the bound minus its own mark: kept_50m for the 50000000-byte texts, and kBound minus
  // mark_bound for the sync message one byte over.
  const std::size_t kept_50m = kBound - mark_50m.size();
  struct Case {
    std::string name;
    std::string error_message;
    std::string sync_message;
    std::string stored_error_message;
    std::string stored_sync_message;
  };
  // Exactly the bound in bytes, which the first case expects to be kept whole.
  const std::string at_bound(kBound, 's');
  // "中" takes the bytes kept_50m - 1 to kept_50m + 1.
  const std::string across = std::string(kept_50m - 1, 'e') + "中" + std::string(50'000'000 - kept_50m - 2, 'e');
  // Each line break is written as two bytes, so half as many fit.
  const std::string breaks(50'000'000, '\n');
  const std::vector<Case> cases = {
      {"within the bound", "短", at_bound, "短", at_bound},
      {"a character across the bound", across, at_bound + "x", std::string(kept_50m - 1, 'e') + mark_50m,
       std::string(kBound - mark_bound.size(), 's') + mark_bound},
      {"escaped characters count as written", breaks, "", std::string(kept_50m / 2, '\n') + mark_50m, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = sample_job("job-" + c.name, GenerationStatus::Failed, GenerationMode::TextToVideo,
                          "2024-05-01T08:00:00+00:00", 1);
    job.error = models::GenerationError{"task_failed", c.error_message, payload(R"({"kept":true})")};
    job.syncMessage = c.sync_message;
    auto expected = job;
    expected.error->message = c.stored_error_message;
    expected.syncMessage = c.stored_sync_message;

    auto saved = await(jobs.save_job(pool, std::move(job)));
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_TRUE(saved.value() == expected);
    auto found = await(jobs.find_job_by_id(pool, expected.id));
    ASSERT_TRUE(found.ok() && found.value());
    EXPECT_TRUE(*found.value() == expected);
    const std::string row_bytes =
        query_value(db,
                    "SELECT length(CAST(error_json AS BLOB)) + length(CAST(sync_message AS BLOB)) FROM generation_jobs "
                    "WHERE id = 'job-" +
                        c.name + "'");
    // The stored row may hold both bounded texts plus 100 bytes of slack for the rest of the error
    // JSON.
    EXPECT_LE(std::stoull(row_bytes), 2 * kBound + 100);
  }
}

// Whatever the service sends, a job's row stays within 256 KiB and a page
// of 50 such jobs within 16 MB beside their inline pictures: an error text
// far beyond the bound (every size beyond it is cut alike; the loopback test
// sends 15 MB), a detail and a raw answer of as much. The values that were
// too long are kept as the cut text of their JSON, so that the stored job
// still reads back. A picture sent inline is the one text kept whole: until
// its file is written it is the picture's only copy.
TEST_F(JobStoreService, ServiceTextsOfAnySizeKeepARowAndAPageBounded) {
  // Each service text is 256 KiB, which alone already reaches the row limit, so only cutting can
  // keep a row within it.
  constexpr std::size_t kHuge = 256u * 1024u;
  constexpr int kJobs = 50;
  for (int i = 0; i < kJobs; ++i) {
    auto job = sample_job("job-" + std::to_string(i), GenerationStatus::Failed, GenerationMode::TextToImage,
                          "2024-05-01T08:00:00+00:00", 1);
    // Odd jobs use x and even jobs a double quote, which doubles when escaped in JSON, so both
    // plain and escape-heavy texts must be cut.
    const std::string huge(kHuge, i % 2 ? 'x' : '"');
    // The inline picture is 262144 bytes of one value, base64-encoded into 349528 characters. It
    // is the text that must survive uncut.
    const std::string inline_picture = platform::base64_encode(std::string(kHuge, static_cast<char>(i)));
    json::Value detail = json::Value::object();
    detail["text"] = huge;
    json::Value raw = json::Value::object();
    raw["data"] = json::Value::array({json::Value::object()});
    raw["data"][0]["b64_json"] = huge;
    json::Value metadata = json::Value::object();
    metadata["b64Json"] = inline_picture;
    metadata["mimeType"] = "image/png";
    job.error = models::GenerationError{"tavik_api_error", huge, std::move(detail)};
    job.syncMessage = huge;
    job.rawResponse = std::move(raw);
    // Sent inline: no address, so the text is the picture's only copy.
    job.outputs[0].remoteUrl.reset();
    job.outputs[0].metadata = std::move(metadata);
    auto saved = await(jobs.save_job(pool, std::move(job)));
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  // Sums the byte length of every column in a job row, counting a null column as zero. The picture
  // cannot be part of this sum, since 349528 characters alone would exceed 256 KiB.
  const std::string largest_row = query_value(
      db,
      "SELECT max(length(CAST(id AS BLOB)) + length(CAST(mode AS BLOB)) + length(CAST(provider AS BLOB)) + "
      "length(CAST(model AS BLOB)) + length(CAST(input_json AS BLOB)) + ifnull(length(CAST(tavik_task_id AS BLOB)), 0) "
      "+ length(CAST(status AS BLOB)) + ifnull(length(CAST(error_json AS BLOB)), 0) + "
      "ifnull(length(CAST(raw_response_json AS BLOB)), 0) + length(CAST(created_at AS BLOB)) + "
      "length(CAST(updated_at AS BLOB)) + ifnull(length(CAST(sync_status AS BLOB)), 0) + "
      "ifnull(length(CAST(sync_started_at AS BLOB)), 0) + ifnull(length(CAST(last_synced_at AS BLOB)), 0) + "
      "ifnull(length(CAST(sync_message AS BLOB)), 0)) FROM generation_jobs");
  EXPECT_LE(std::stoull(largest_row), 256u * 1024u);

  auto page = await(jobs.list_jobs_page(pool, kJobs, std::nullopt, std::nullopt));
  ASSERT_TRUE(page.ok()) << page.error().message;
  ASSERT_EQ(page.value().items.size(), static_cast<std::size_t>(kJobs));
  // The page allowance adds 50 whole pictures, 50 × 349528 = 17476400 bytes, on top of 16 MiB.
  const std::size_t inline_bytes = kJobs * platform::base64_encode(std::string(kHuge, 'x')).size();
  EXPECT_LE(json::to_text(page.value()).size(), 16u * 1024u * 1024u + inline_bytes);
  for (const auto& job : page.value().items) {
    SCOPED_TRACE(job.id);
    const std::string mark = "字节）";
    EXPECT_TRUE(job.error->message.ends_with(mark));
    ASSERT_TRUE(job.error->detail && job.error->detail->is_string());
    // An over-long value comes back as a string holding the cut text of its JSON, so it begins
    // with the object as it was serialised.
    EXPECT_EQ(job.error->detail->get<std::string>().rfind(R"({"text":")", 0), 0u);
    EXPECT_TRUE(job.error->detail->get<std::string>().ends_with(mark));
    ASSERT_TRUE(job.rawResponse && job.rawResponse->is_string());
    EXPECT_EQ(job.rawResponse->get<std::string>().rfind(R"({"data":[{"b64_json":")", 0), 0u);
    ASSERT_TRUE(job.outputs[0].metadata && job.outputs[0].metadata->is_object());
    const std::string& kept = (*job.outputs[0].metadata)["b64Json"].get_ref<const std::string&>();
    // The kept picture decodes to its full 262144 bytes, so it was not cut.
    EXPECT_EQ(platform::base64_decode(kept).value().size(), kHuge);
    EXPECT_EQ((*job.outputs[0].metadata)["mimeType"], "image/png");
    EXPECT_TRUE(job.syncMessage->ends_with(mark));
  }
}

TEST_F(JobStoreService, PageLimitsHaveDefaultsAndBounds) {
  // 110 jobs get distinct update times with the minute and second derived from i. For example, i =
  // 75 gives 08:01:15.
  for (int i = 0; i < 110; ++i) {
    char updated[40];
    std::snprintf(updated, sizeof updated, "2024-05-01T08:%02d:%02d+00:00", i / 60, i % 60);
    auto saved = await(jobs.save_job(pool, sample_job("job-" + std::to_string(i), GenerationStatus::Succeeded,
                                                      GenerationMode::TextToImage, updated, 1)));
    ASSERT_TRUE(saved.ok());
  }
  struct JobCase {
    std::optional<std::uint32_t> limit, offset;
    std::uint32_t used_limit, used_offset;
    std::size_t items;
  };
  // No limit gives 20, zero is raised to 1, and anything above 100 is capped at 100. The offset is
  // used as given, even the largest u32, which yields nothing. With offset 100, only 10 of the 110
  // jobs remain.
  const JobCase job_cases[] = {
      {std::nullopt, std::nullopt, 20, 0, 20},
      {0, std::nullopt, 1, 0, 1},
      {100, 5, 100, 5, 100},
      {101, std::nullopt, 100, 0, 100},
      {4294967295u, 100, 100, 100, 10},
      {std::nullopt, 4294967295u, 20, 4294967295u, 0},
  };
  for (const auto& c : job_cases) {
    SCOPED_TRACE(std::to_string(c.used_limit) + "/" + std::to_string(c.used_offset));
    auto page = await(jobs.list_jobs_page(pool, c.limit, c.offset, std::nullopt));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.value().limit, c.used_limit);
    EXPECT_EQ(page.value().offset, c.used_offset);
    EXPECT_EQ(page.value().items.size(), c.items);
    EXPECT_EQ(page.value().total, 110u);
  }

  struct GalleryCase {
    std::optional<std::uint32_t> limit, offset;
    std::size_t items;
  };
  // Gallery pages default to 12 and cap at 60. Each job was saved with one output, so the gallery
  // totals 110.
  const GalleryCase gallery_cases[] = {{std::nullopt, std::nullopt, 12},
                                       {0, std::nullopt, 1},
                                       {60, 0, 60},
                                       {61, 0, 60},
                                       {100, 100, 10},
                                       {5, 4294967295u, 0}};
  for (const auto& c : gallery_cases) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "none");
    auto page = await(gallery.list_gallery_items_page(pool, c.limit, c.offset, std::nullopt));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.value().items.size(), c.items);
    EXPECT_EQ(page.value().total, 110u);
  }
}

TEST_F(JobStoreService, StoreErrorsPassThroughUnchanged) {
  // A database in a folder that does not exist cannot be opened, and SQLite's message is passed on
  // after the service's prefix.
  services::JobService nowhere{storage::DatabaseFile(temp.path() / "missing-folder" / "tavik.db")};
  EXPECT_EQ(await(nowhere.get_job_stats(pool)).error(),
            models::new_app_error("database_error", "数据库操作失败: unable to open database file"));
}

// A store task that throws, or that never runs because the program is
// ending, becomes a database error that says so in words for the user: no
// task number and nothing of what was thrown reaches the page. What was
// thrown is written on the standard error stream.
TEST_F(JobStoreService, TasksThatDoNotCompleteBecomeBackgroundErrors) {
  auto throwing = []() -> Result<int, models::AppError> { throw std::runtime_error("disk \"gone\""); };
  ::testing::internal::CaptureStderr();
  // The thrown exception is caught inside run_store_operation and answered with a generic database
  // error that carries no task number.
  auto panicked = await(storage::run_store_operation<int>(pool, std::move(throwing)));
  const std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(panicked.ok());
  EXPECT_EQ(panicked.error(), models::new_app_error("database_error", "数据库后台任务失败: 发生意外错误"));
  // The thrown text, with its quotes escaped, appears only on standard error, beside a task
  // number.
  EXPECT_TRUE(std::regex_search(reported, std::regex(R"(task \d+ panicked with message "disk \\"gone\\"")")))
      << reported;

  // A thrown value that is not a std::exception gets the same answer.
  auto silent = []() -> Result<int, models::AppError> { throw 42; };
  auto bare = await(storage::run_store_operation<int>(pool, std::move(silent)));
  EXPECT_EQ(bare.error(), models::new_app_error("database_error", "数据库后台任务失败: 发生意外错误"));

  platform::Runtime stopping{1};
  // With the blocking pool shut down first, the store task never runs, and the error message
  // differs from the one for a throwing task.
  stopping.blocking().shutdown();
  auto cancelled = stopping.block_on(jobs.get_job_stats(stopping.blocking()));
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), models::new_app_error("database_error", "数据库后台任务失败: 程序正在退出"));
}

// The commands as the interface reaches them, through the dispatcher.
class JobStoreCommands : public ::testing::Test {
 protected:
  // setup_app creates the database and registers the services for the app folder. Waiting for
  // start-up recovery lets each test begin after the recovery has finished.
  void SetUp() override {
    auto setup = setup_app(app);
    ASSERT_TRUE(setup.ok()) << setup.error();
    ASSERT_TRUE(tavik::testing::wait_for_startup_recovery(app));
  }

  // Writes straight into the database, past the services, so a test can place jobs of any status.
  void save(const models::GenerationJob& job) {
    auto saved = storage::upsert_job(storage::DatabaseFile(db), job);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  Answer call(const std::string& command, const char* args) { return invoke_command(app, command, payload(args)); }

  TempDir temp;
  platform::Runtime runtime{2};
  platform::AppHandle app{temp.path() / "app", runtime, nullptr};
  // This path must match where setup_app puts the database under the app folder, as the first
  // command test checks.
  std::filesystem::path db = temp.path() / "app" / "tavik.db";
};

TEST_F(JobStoreCommands, SetupRegistersBothServicesOnOneDatabase) {
  EXPECT_EQ(query_value(db, "PRAGMA user_version"), "2");
  auto jobs = app.state().try_get<services::JobService>();
  auto gallery = app.state().try_get<services::GalleryService>();
  ASSERT_TRUE(jobs && gallery);
  EXPECT_EQ(jobs->database_path(), db);
  EXPECT_EQ(gallery->database_path(), db);

  // A plain file named blocked sits where a folder is needed, so creating the database directory
  // fails and no JobService is registered.
  tavik::testing::write_file(temp.path() / "blocked", "");
  platform::AppHandle blocked{temp.path() / "blocked" / "app", runtime, nullptr};
  auto failed = setup_app(blocked);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("创建数据库目录失败: ", 0), 0u) << failed.error();
  EXPECT_FALSE(blocked.state().try_get<services::JobService>());
}

TEST_F(JobStoreCommands, AnswersOnAnEmptyDatabase) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  // On an empty database, limit 0 becomes 1 and 500 becomes 100, and a null status counts as none.
  // An unknown extra argument is ignored. Deleting unknown ids answers false or counts them as
  // skipped.
  const Case cases[] = {
      {"list_jobs_page", "{}", R"({"items":[],"total":0,"limit":20,"offset":0})"},
      {"list_jobs_page", R"({"limit":0,"offset":7,"status":null})", R"({"items":[],"total":0,"limit":1,"offset":7})"},
      {"list_jobs_page", R"({"limit":500,"status":"failed"})", R"({"items":[],"total":0,"limit":100,"offset":0})"},
      {"get_job_stats", "{}", R"({"total":0,"draft":0,"queued":0,"running":0,"succeeded":0,"failed":0,"cancelled":0})"},
      {"list_gallery_items_page", R"({"outputType":"video","ignored":true})",
       R"({"items":[],"total":0,"imageCount":0,"videoCount":0})"},
      {"delete_job", R"({"jobId":"nobody"})", R"({"deleted":false})"},
      {"batch_delete_jobs", R"({"jobIds":["a","b"]})", R"({"deletedCount":0,"skippedCount":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const Answer a = call(c.command, c.args);
    EXPECT_EQ(a.kind, Answer::Kind::Json);
    EXPECT_EQ(a.body, c.answer);
  }
}

TEST_F(JobStoreCommands, ArgumentsThatCannotBeReadAreRejectedByTheShell) {
  struct Case {
    const char* command;
    const char* args;
    std::string message;
  };
  // These rejections come from argument parsing, before any service runs. Each names the argument
  // and the command, then the parse error. A float is refused even when it is whole, as 20.0 is,
  // and status variants must match exactly in lower case.
  const std::string statuses = "one of `draft`, `queued`, `running`, `succeeded`, `failed`, `cancelled`";
  const Case cases[] = {
      {"list_jobs_page", R"({"limit":-1})",
       "invalid args `limit` for command `list_jobs_page`: invalid value: integer `-1`, expected u32"},
      {"list_jobs_page", R"({"limit":1.5})",
       "invalid args `limit` for command `list_jobs_page`: invalid type: floating point `1.5`, expected u32"},
      {"list_jobs_page", R"({"limit":20.0})",
       "invalid args `limit` for command `list_jobs_page`: invalid type: floating point `20.0`, expected u32"},
      {"list_jobs_page", R"({"limit":"5"})",
       "invalid args `limit` for command `list_jobs_page`: invalid type: string \"5\", expected u32"},
      // The first argument that fails is the one reported.
      {"list_jobs_page", R"({"status":"all","offset":-2})",
       "invalid args `offset` for command `list_jobs_page`: invalid value: integer `-2`, expected u32"},
      {"list_jobs_page", R"({"status":"all"})",
       "invalid args `status` for command `list_jobs_page`: unknown variant `all`, expected " + statuses},
      {"list_jobs_page", R"({"status":"FAILED"})",
       "invalid args `status` for command `list_jobs_page`: unknown variant `FAILED`, expected " + statuses},
      {"list_gallery_items_page", R"({"offset":4294967296})",
       "invalid args `offset` for command `list_gallery_items_page`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"list_gallery_items_page", R"({"outputType":"gif"})",
       "invalid args `outputType` for command `list_gallery_items_page`: unknown variant `gif`, expected `image` or "
       "`video`"},
      {"delete_job", "{}",
       "invalid args `jobId` for command `delete_job`: command delete_job missing required key jobId"},
      {"delete_job", R"({"jobId":null})",
       "invalid args `jobId` for command `delete_job`: invalid type: null, expected a string"},
      {"batch_delete_jobs", R"({"jobIds":"a"})",
       "invalid args `jobIds` for command `batch_delete_jobs`: invalid type: string \"a\", expected a sequence"},
      {"batch_delete_jobs", R"({"jobIds":["a",1]})",
       "invalid args `jobIds` for command `batch_delete_jobs`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const Answer a = call(c.command, c.args);
    EXPECT_EQ(a.kind, Answer::Kind::Rejected);
    EXPECT_EQ(a.body, json::to_compact_text(json::Value(c.message)));
  }
}

TEST_F(JobStoreCommands, MissingServicesAreNamedInTheRejection) {
  platform::AppHandle bare{temp.path() / "bare", runtime, nullptr};
  const std::pair<const char*, const char*> cases[] = {
      {"list_jobs_page", "jobService"},
      {"get_job_stats", "jobService"},
      {"delete_job", "jobService"},
      {"batch_delete_jobs", "jobService"},
      {"list_gallery_items_page", "galleryService"},
  };
  for (const auto& [command, field] : cases) {
    SCOPED_TRACE(command);
    // Each command is rejected for the missing service it needs, so its arguments, including the
    // invalid limit, are never reported.
    const Answer a = invoke_command(bare, command, payload(R"({"limit":-1,"jobId":"x","jobIds":["x"]})"));
    EXPECT_EQ(a.kind, Answer::Kind::Rejected);
    EXPECT_EQ(a.body, json::to_compact_text(json::Value(std::string("state not managed for field `") + field +
                                                        "` on command `" + command + "`")));
  }
}

TEST_F(JobStoreCommands, BlankIdsAreRefusedBeforeTheDatabaseIsOpened) {
  // A service whose database cannot be opened: any call that reached it
  // would answer a database error instead.
  platform::AppHandle broken{temp.path() / "broken", runtime, nullptr};
  // The service is registered, but on a path whose folder does not exist.
  broken.state().manage(
      std::make_shared<services::JobService>(storage::DatabaseFile(temp.path() / "missing" / "tavik.db")));
  struct Case {
    const char* command;
    const char* args;
    std::string answer;
  };
  // Ids that are blank after trimming, including the ideographic and no-break spaces, are refused
  // as invalid requests. Only a real id reaches the database and gets its open failure.
  const Case cases[] = {
      {"delete_job", R"({"jobId":""})", rejection_json("invalid_request", "任务 ID 不能为空")},
      {"delete_job", R"({"jobId":" \t\u3000"})", rejection_json("invalid_request", "任务 ID 不能为空")},
      {"batch_delete_jobs", R"({"jobIds":[]})", rejection_json("invalid_request", "至少选择一个任务")},
      {"batch_delete_jobs", R"({"jobIds":[""," ","\n\u00a0"]})", rejection_json("invalid_request", "至少选择一个任务")},
      {"delete_job", R"({"jobId":"x"})",
       rejection_json("database_error", "数据库操作失败: unable to open database file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const Answer a = invoke_command(broken, c.command, payload(c.args));
    EXPECT_EQ(a.kind, Answer::Kind::Rejected);
    EXPECT_EQ(a.body, c.answer);
  }
}

TEST_F(JobStoreCommands, BatchDeleteCleansItsListFirst) {
  auto ids_json = [](const std::vector<std::string>& ids) {
    json::Value list = json::Value::array();
    for (const auto& id : ids) list.push_back(id);
    return json::Value{{"jobIds", list}};
  };
  std::vector<std::string> distinct_101, hundred_in_150;
  // 101 distinct ids exceed the limit of 100 for a single batch.
  for (int i = 0; i < 101; ++i) distinct_101.push_back("id-" + std::to_string(i));
  // The last 50 entries repeat id-0 to id-49 with a space before and a tab after. After trimming
  // and removing duplicates, 100 ids remain.
  for (int i = 0; i < 150; ++i)
    hundred_in_150.push_back(i < 100 ? "id-" + std::to_string(i) : " id-" + std::to_string(i - 100) + "\t");

  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string answer;
    std::string jobs_left;
  };
  // done-a written three ways trims to one id and is deleted once. The running job is kept and
  // nobody is unknown, so both count as skipped. Blank entries are dropped without counting. id-0
  // is queued, so it is only ever skipped.
  const Case cases[] = {
      {"one id three ways", {"done-a", "done-a", " done-a "}, R"({"deletedCount":1,"skippedCount":0})", "3"},
      {"finished, running, unknown", {"done-a", "running", "nobody"}, R"({"deletedCount":1,"skippedCount":2})", "3"},
      {"blank entries do not count", {"", "done-a", "  ", "done-b"}, R"({"deletedCount":2,"skippedCount":0})", "2"},
      {"101 distinct ids", distinct_101, rejection_json("invalid_request", "单次最多删除 100 个任务"), "4"},
      {"150 entries naming 100 jobs", hundred_in_150, R"({"deletedCount":0,"skippedCount":100})", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same four jobs: two finished, one running and one queued.
    tavik::testing::exec_sql(db, "DELETE FROM generation_jobs");
    save(
        sample_job("done-a", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 1));
    save(sample_job("done-b", GenerationStatus::Cancelled));
    save(sample_job("running", GenerationStatus::Running));
    save(sample_job("id-0", GenerationStatus::Queued));
    const Answer a = invoke_command(app, "batch_delete_jobs", ids_json(c.ids));
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(query_value(db, "SELECT COUNT(*) FROM generation_jobs"), c.jobs_left);
  }
}

TEST_F(JobStoreCommands, DeleteTrimsTheIdAndKeepsUnfinishedJobs) {
  save(sample_job("done", GenerationStatus::Failed, GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 2));
  save(sample_job("busy", GenerationStatus::Running));
  // The id is trimmed before the lookup, so the finished job is deleted, while the running one is
  // refused and stays.
  EXPECT_EQ(call("delete_job", R"({"jobId":"  done\n"})").body, R"({"deleted":true})");
  EXPECT_EQ(call("delete_job", R"({"jobId":"busy"})").body, R"({"deleted":false})");
  EXPECT_EQ(query_value(db, "SELECT group_concat(id) FROM generation_jobs"), "busy");
  // Deleting done also removed its two outputs, and a count of zero shows that busy's sample job
  // carries none.
  EXPECT_EQ(query_value(db, "SELECT COUNT(*) FROM generation_outputs"), "0");
}

}  // namespace
