/*
 * Checks how jobs go into and come back out of the store's SQLite file. Each test gets a fresh
 * schema in a temporary folder through the fixture's SetUp, writes jobs with upsert_job, and reads
 * them back through query_jobs_page or raw SQL helpers. The cases cover overwriting every column
 * and replacing outputs, and the exact text each column is stored as. They also cover NULL for
 * absent values, rollback when an output insert fails, read-time rewriting of one kind of error,
 * and the error a whole page read returns when any stored value cannot become a record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/jobs_page.hpp"
#include "platform/json/json_record.hpp"
#include "storage/database_file.hpp"
#include "storage/job_persistence.hpp"
#include "storage/job_queries.hpp"
#include "storage/job_rows.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using models::GenerationMode;
using models::GenerationOutputType;
using models::GenerationStatus;
using tavik::testing::exec_sql;
using tavik::testing::query_rows;
using tavik::testing::query_value;
using tavik::testing::sample_job;
using tavik::testing::sample_output;
using tavik::testing::SqlRow;
using tavik::testing::TempDir;

namespace {

// Each test gets its own TempDir, so db names a new file per test; temp is declared before db
// because members are built in declaration order and db's initializer reads temp.path().
class JobStorePersistence : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test runs against a missing schema.
  void SetUp() override { ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok()); }

  // ASSERT inside a void helper returns only from the helper: a failed save marks the test failed,
  // but the caller's next lines still run.
  void save(const models::GenerationJob& job) {
    auto saved = storage::upsert_job(storage::DatabaseFile(db), job);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  // Reads up to 100 jobs from offset 0 with no status filter, which covers every job these tests
  // write. On failure it records a non-fatal failure and returns an empty list, so the caller's
  // comparison still runs and reports the difference.
  std::vector<models::GenerationJob> all_jobs() {
    auto page = storage::query_jobs_page(storage::DatabaseFile(db), 100, 0, std::nullopt);
    // error() is only called when the read failed.
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error().message);
    return page.ok() ? page.value().items : std::vector<models::GenerationJob>{};
  }

  // The reverse of all_jobs: the same unfiltered read is expected to fail, and its error is
  // returned. A default AppError is returned if the read succeeded, for the caller to compare.
  models::AppError page_error() {
    auto page = storage::query_jobs_page(storage::DatabaseFile(db), 100, 0, std::nullopt);
    EXPECT_FALSE(page.ok());
    return page.ok() ? models::AppError{} : page.error();
  }

  TempDir temp;
  std::filesystem::path db = temp.path() / "tavik.db";
};

// A second save of the same id changes every field, createdAt included, and swaps the two outputs
// for one. A third save with no outputs empties the outputs table, so a save replaces the job's
// output set instead of adding to it.
TEST_F(JobStorePersistence, SaveInsertsThenOverwritesEveryColumnAndReplacesOutputs) {
  // The trailing 2 gives the job two outputs, which the replacement below has to remove.
  auto job =
      sample_job("job-1", GenerationStatus::Running, GenerationMode::TextToVideo, "2024-05-01T08:00:00+00:00", 2);
  save(job);
  EXPECT_EQ(all_jobs(), std::vector<models::GenerationJob>{job});

  job.mode = GenerationMode::ImageToVideo;
  job.provider = "other";
  job.model = "tavik-video-v2.0";
  job.input.prompt = "changed";
  job.tavikTaskId = "task-9";
  job.status = GenerationStatus::Succeeded;
  job.syncStatus = models::VideoSyncStatus::Paused;
  job.syncStartedAt = "2024-05-01T08:01:00+00:00";
  job.lastSyncedAt = "2024-05-01T08:02:00.5+00:00";
  job.syncMessage = "已手动暂停自动同步";
  job.progress = 100.0;
  job.error = models::GenerationError{"download_failed", "下载失败", json::Value{{"url", "u"}}};
  job.rawResponse = json::Value{{"id", "task-9"}};
  job.createdAt = "2023-01-01T00:00:00+00:00";
  job.updatedAt = "2024-05-01T09:00:00.123+00:00";
  job.outputs = {sample_output("job-1", "replacement", GenerationOutputType::Video, "2024-05-01T09:00:00+00:00")};
  save(job);

  EXPECT_EQ(all_jobs(), std::vector<models::GenerationJob>{job});
  // Only the replacement row is left; both outputs of the first save are gone.
  EXPECT_EQ(query_value(db, "SELECT COUNT(*) FROM generation_outputs"), "1");

  job.outputs.clear();
  save(job);
  EXPECT_EQ(query_value(db, "SELECT COUNT(*) FROM generation_outputs"), "0");
}

// Pins the text each column holds. Enums are stored as kebab-case names and input as JSON with
// every field written, null or empty where unset. Progress is a REAL, error fields absent at run
// time are JSON null, and object keys are sorted at every depth.
TEST_F(JobStorePersistence, StoredFormsOfEveryColumn) {
  auto job = sample_job("job-1", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00");
  job.progress = 42.5;
  job.error = models::GenerationError{std::nullopt, "失败", std::nullopt};
  // Objects kept at run time are written with their keys in byte order.
  job.rawResponse = json::parse_text(R"({"z":1,"a":{"y":true,"b":null}})").value();
  job.outputs = {sample_output("job-1", "o1", GenerationOutputType::Image, "2024-05-01T08:00:00+00:00")};
  job.outputs[0].metadata = json::parse_text(R"({"w":1024,"h":768})").value();
  save(job);

  EXPECT_EQ(query_rows(db,
                       "SELECT mode, input_json, status, progress, error_json, raw_response_json, "
                       "typeof(progress) FROM generation_jobs"),
            (std::vector<SqlRow>{{"text-to-image",
                                  R"({"prompt":"a lighthouse at dusk, job-1","negativePrompt":null,"imageUrl":null,)"
                                  R"("localImagePath":null,"imageUrls":[],"localImagePaths":[],"size":"1024x1024",)"
                                  R"("width":null,"height":null,"numFrames":null,"frameRate":null,"seed":null})",
                                  "succeeded", "42.5", R"({"code":null,"message":"失败","detail":null})",
                                  R"({"a":{"b":null,"y":true},"z":1})", "real"}}));
  // Output metadata keys are sorted the same way ("h" before "w"), and an output without a local
  // path stores SQL NULL.
  EXPECT_EQ(query_rows(db, "SELECT job_id, output_type, metadata_json, local_path FROM generation_outputs"),
            (std::vector<SqlRow>{{"job-1", "image", R"({"h":768,"w":1024})", std::nullopt}}));
  EXPECT_EQ(all_jobs(), std::vector<models::GenerationJob>{job});
}

// A draft built from sample_job with no extra arguments leaves every optional field unset. All
// eight nullable job columns must then be SQL NULL, not the text "null" or an empty string, and
// must read back as unset.
TEST_F(JobStorePersistence, AbsentValuesAreNullAndComeBackAbsent) {
  const auto job = sample_job("bare", GenerationStatus::Draft);
  save(job);
  EXPECT_EQ(query_rows(db,
                       "SELECT tavik_task_id, sync_status, sync_started_at, last_synced_at, sync_message, "
                       "progress, error_json, raw_response_json FROM generation_jobs"),
            (std::vector<SqlRow>{SqlRow(8, std::nullopt)}));
  const auto back = all_jobs();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], job);
  EXPECT_FALSE(back[0].progress.has_value());
  EXPECT_FALSE(back[0].rawResponse.has_value());
}

// A progress written by plain SQL as the integer 7 must read back as the double 7.0, where TEXT in
// the same column fails the read.
TEST_F(JobStorePersistence, IntegerProgressIsReadAsFloat) {
  save(sample_job("j", GenerationStatus::Running));
  exec_sql(db, "UPDATE generation_jobs SET progress = 7");
  const auto back = all_jobs();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].progress, 7.0);
}

// Five outputs are inserted in order, and the third reuses the neighbour's output id, so the write
// fails after two new rows went in. The job update, the removal of job-1's old outputs and those
// two rows must all be undone. That leaves three outputs: two of job-1 and one of the neighbour.
TEST_F(JobStorePersistence, FailedOutputInsertLeavesEverythingAsBefore) {
  const auto neighbour =
      sample_job("neighbour", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-05-01T07:00:00+00:00", 1);
  const auto before =
      sample_job("job-1", GenerationStatus::Running, GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 2);
  save(neighbour);
  save(before);

  auto changed = before;
  changed.status = GenerationStatus::Succeeded;
  changed.updatedAt = "2024-05-01T10:00:00+00:00";
  changed.outputs.clear();
  for (int i = 0; i < 5; ++i) {
    changed.outputs.push_back(sample_output("job-1", "new-" + std::to_string(i), GenerationOutputType::Image,
                                            "2024-05-01T10:00:0" + std::to_string(i) + "+00:00"));
  }
  // The third insert collides with the neighbour's output id.
  changed.outputs[2].id = neighbour.outputs[0].id;

  auto failed = storage::upsert_job(storage::DatabaseFile(db), changed);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            models::new_app_error("database_error", "数据库操作失败: UNIQUE constraint failed: generation_outputs.id"));
  // Newest first by updatedAt: job-1 at 08:00 comes before neighbour at 07:00, still with its old
  // status and outputs.
  EXPECT_EQ(all_jobs(), (std::vector<models::GenerationJob>{before, neighbour}));
  EXPECT_EQ(query_value(db, "SELECT COUNT(*) FROM generation_outputs"), "3");
}

// An output whose jobId names another job is refused even though that job exists, and nothing of
// the new job is stored.
TEST_F(JobStorePersistence, OutputNamingAnotherJobIsRefused) {
  const auto other =
      sample_job("other", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-05-01T07:00:00+00:00", 1);
  save(other);
  auto job =
      sample_job("mine", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 2);
  // mine-out-1 in the expected message is the id sample_job gives this second output.
  job.outputs[1].jobId = "other";

  auto refused = storage::upsert_job(storage::DatabaseFile(db), job);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            models::new_app_error("database_error",
                                  "数据库操作失败: 输出 mine-out-1 的 jobId（other）与任务 ID（mine）不一致"));
  EXPECT_EQ(all_jobs(), std::vector<models::GenerationJob>{other});
}

// On read, a stored error message that matches the legacy encoding problem is replaced by
// kLegacyEncodingMessage with a fixed code, and detail is kept. Matching ignores case but needs
// "incorrect padding" with exactly one space; "padding" alone and the empty message do not match,
// and one specific Chinese message matches too.
TEST_F(JobStorePersistence, LegacyEncodingErrorsAreRewrittenOnRead) {
  EXPECT_EQ(storage::kLegacyEncodingMessage.size(), 132u);
  struct Case {
    const char* message;
    bool rewritten;
  };
  const Case cases[] = {
      {"Error: Incorrect PADDING in base64 payload", true},
      {"incorrect padding", true},
      {"提交失败：远程视频任务的参考图片编码无效（第 2 张）", true},
      {"padding", false},
      {"incorrect  padding", false},
      {"", false},
  };
  // Every case saves the same id j, so the upsert leaves exactly one job in the store.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto job = sample_job("j", GenerationStatus::Failed, GenerationMode::ImageToVideo);
    job.error = models::GenerationError{"tavik_api_error", c.message, json::Value{{"status", 400}}};
    save(job);
    const auto back = all_jobs();
    ASSERT_EQ(back.size(), 1u);
    ASSERT_TRUE(back[0].error.has_value());
    if (c.rewritten) {
      EXPECT_EQ(back[0].error->code, "legacy_video_image_encoding");
      EXPECT_EQ(back[0].error->message, storage::kLegacyEncodingMessage);
    } else {
      EXPECT_EQ(back[0].error->code, "tavik_api_error");
      EXPECT_EQ(back[0].error->message, c.message);
    }
    EXPECT_EQ(back[0].error->detail, (json::Value{{"status", 400}}));
    // Only the returned record changes; the row keeps what was stored.
    EXPECT_EQ(query_value(db, "SELECT json_extract(error_json, '$.message') FROM generation_jobs"), c.message);
  }
}

// One bad row fails the whole page read instead of being skipped. Each case rebuilds a good job
// and a bad one and corrupts one column of the bad job or its output by raw SQL. Decoding problems
// carry the JSON conversion prefix with a line and column. Column type and UTF-8 problems carry
// the operation prefix with the column's index and name.
TEST_F(JobStorePersistence, UnreadableStoredValuesFailTheWholeRead) {
  struct Case {
    const char* name;
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"unknown status", "UPDATE generation_jobs SET status = 'done' WHERE id = 'bad'",
       "数据库 JSON 转换失败: unknown variant `done`, expected one of `draft`, `queued`, `running`, `succeeded`, "
       "`failed`, `cancelled`"},
      {"unknown mode", "UPDATE generation_jobs SET mode = 'video' WHERE id = 'bad'",
       "数据库 JSON 转换失败: unknown variant `video`, expected one of `text-to-image`, `image-to-image`, "
       "`text-to-video`, `image-to-video`"},
      {"unknown sync status", "UPDATE generation_jobs SET sync_status = 'syncing' WHERE id = 'bad'",
       "数据库 JSON 转换失败: unknown variant `syncing`, expected one of `auto-syncing`, `paused`, `sync-error`"},
      {"trailing input", "UPDATE generation_jobs SET input_json = '{\"prompt\":\"p\"} x' WHERE id = 'bad'",
       "数据库 JSON 转换失败: trailing characters at line 1 column 16"},
      {"input missing prompt", "UPDATE generation_jobs SET input_json = '{}' WHERE id = 'bad'",
       "数据库 JSON 转换失败: missing field `prompt` at line 1 column 2"},
      {"broken raw response", "UPDATE generation_jobs SET raw_response_json = '{' WHERE id = 'bad'",
       "数据库 JSON 转换失败: EOF while parsing an object at line 1 column 1"},
      {"error without message", "UPDATE generation_jobs SET error_json = '{\"code\":\"x\"}' WHERE id = 'bad'",
       "数据库 JSON 转换失败: missing field `message` at line 1 column 12"},
      {"unknown output type", "UPDATE generation_outputs SET output_type = 'audio' WHERE job_id = 'bad'",
       "数据库 JSON 转换失败: unknown variant `audio`, expected `image` or `video`"},
      {"broken metadata", "UPDATE generation_outputs SET metadata_json = '[1,' WHERE job_id = 'bad'",
       "数据库 JSON 转换失败: EOF while parsing a value at line 1 column 3"},
      // TEXT affinity turns a number into text, but keeps a blob a blob.
      {"blob in a text column", "UPDATE generation_jobs SET status = X'646F6E65' WHERE id = 'bad'",
       "数据库操作失败: invalid column type BLOB at index 6 (status), expected TEXT"},
      {"text in the progress column", "UPDATE generation_jobs SET progress = 'half' WHERE id = 'bad'",
       "数据库操作失败: invalid column type TEXT at index 11 (progress), expected REAL"},
      {"invalid UTF-8", "UPDATE generation_jobs SET model = CAST(X'C328' AS TEXT) WHERE id = 'bad'",
       "数据库操作失败: invalid UTF-8 text at index 3 (model)"},
      {"blob output time", "UPDATE generation_outputs SET created_at = X'00' WHERE job_id = 'bad'",
       "数据库操作失败: invalid column type BLOB at index 7 (created_at), expected TEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is cleared so each case starts from the same two jobs.
    exec_sql(db, "DELETE FROM generation_jobs");
    // good is newer and sorts first; the page still fails because it also holds bad.
    save(sample_job("good", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-05-02T00:00:00+00:00", 1));
    save(sample_job("bad", GenerationStatus::Succeeded, GenerationMode::TextToImage, "2024-05-01T00:00:00+00:00", 1));
    exec_sql(db, c.sql);
    EXPECT_EQ(page_error(), models::new_app_error("database_error", c.message));
  }
}

}  // namespace
