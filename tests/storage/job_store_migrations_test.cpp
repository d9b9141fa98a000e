#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_query.hpp"
#include "storage/job_persistence.hpp"
#include "storage/job_queries.hpp"
#include "storage/migrations.hpp"
#include "storage/recorded_output_paths.hpp"
#include "storage/sqlite_statement.hpp"
#include "support/file_mode.hpp"
#include "support/folder_moves.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using tavik::testing::exec_sql;
using tavik::testing::file_mode;
using tavik::testing::query_rows;
using tavik::testing::query_value;
using tavik::testing::SqlRow;
using tavik::testing::TempDir;

namespace {

// The schema an earlier client wrote at version 1, spelled out here rather
// than taken from the program so that a mistake in its script shows up.
constexpr const char* kVersion1Schema = R"sql(
CREATE TABLE generation_jobs (
  id TEXT PRIMARY KEY NOT NULL, mode TEXT NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL,
  input_json TEXT NOT NULL, tavik_task_id TEXT, status TEXT NOT NULL, progress REAL, error_json TEXT,
  raw_response_json TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_generation_jobs_updated_at ON generation_jobs(updated_at DESC);
CREATE INDEX idx_generation_jobs_status ON generation_jobs(status);
CREATE TABLE generation_outputs (
  id TEXT PRIMARY KEY NOT NULL, job_id TEXT NOT NULL, output_type TEXT NOT NULL, remote_url TEXT,
  local_path TEXT, thumbnail_path TEXT, metadata_json TEXT, created_at TEXT NOT NULL,
  FOREIGN KEY(job_id) REFERENCES generation_jobs(id) ON DELETE CASCADE);
CREATE INDEX idx_generation_outputs_job_id ON generation_outputs(job_id);
PRAGMA user_version = 1;
)sql";

// Those of the version-1 script, and the page indexes and the outputs' path
// index of version 2.
const std::vector<SqlRow> kAllIndexes = {{"idx_generation_jobs_status"},
                                         {"idx_generation_jobs_status_id"},
                                         {"idx_generation_jobs_status_updated_at"},
                                         {"idx_generation_jobs_updated_at"},
                                         {"idx_generation_outputs_created_at"},
                                         {"idx_generation_outputs_job_id"},
                                         {"idx_generation_outputs_job_id_type"},
                                         {"idx_generation_outputs_local_path"},
                                         {"idx_generation_outputs_type_created_at"}};

// Lists only indexes named idx_, sorted by name, so SQLite's automatic primary-key indexes stay
// out of the comparison.
std::vector<SqlRow> indexes_of(const std::filesystem::path& db) {
  return query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
}

// Writes only the version-1 columns, so it works before and after the sync columns exist.
// error_json is pasted in as a SQL literal, so callers pass NULL or a quoted string.
void insert_v1_job(const std::filesystem::path& db, const std::string& id, const std::string& mode,
                   const std::string& status, const std::string& error_json) {
  exec_sql(db,
           "INSERT INTO generation_jobs (id, mode, provider, model, input_json, status, error_json, created_at, "
           "updated_at) VALUES ('" +
               id + "', '" + mode + "', 'tavik-ai', 'm', '{\"prompt\":\"p\"}', '" + status + "', " + error_json +
               ", '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')");
}

// Sorting by cid gives declaration order, so columns added by ALTER TABLE come after the version-1
// ones.
std::vector<std::string> column_names(const std::filesystem::path& db, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : query_rows(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) {
    names.push_back(*row[0]);
  }
  return names;
}

class JobStoreMigrations : public ::testing::Test {
 protected:
  TempDir temp;
  std::filesystem::path db = temp.path() / "tavik.db";
};

TEST_F(JobStoreMigrations, NewAndEmptyFilesGetTheCurrentSchema) {
  // Two folder levels are missing here, so init_database has to create the whole folder chain.
  const auto missing = temp.path() / "a" / "b" / "tavik.db";
  const auto empty = temp.path() / "empty" / "tavik.db";
  std::filesystem::create_directories(empty.parent_path());
  // A zero-byte file is treated like a new one and gets the full schema.
  tavik::testing::write_file(empty, "");
  for (const auto& file : {missing, empty}) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(storage::init_database(storage::DatabaseFile(file)).ok());
    EXPECT_EQ(query_value(file, "PRAGMA user_version"), "2");
    EXPECT_EQ(column_names(file, "generation_jobs"),
              (std::vector<std::string>{"id", "mode", "provider", "model", "input_json", "tavik_task_id", "status",
                                        "progress", "error_json", "raw_response_json", "created_at", "updated_at",
                                        "sync_status", "sync_started_at", "last_synced_at", "sync_message"}));
    EXPECT_EQ(column_names(file, "generation_outputs"),
              (std::vector<std::string>{"id", "job_id", "output_type", "remote_url", "local_path", "thumbnail_path",
                                        "metadata_json", "created_at"}));
    EXPECT_EQ(
        query_rows(file, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
        kAllIndexes);
    // Outputs reference their job with ON DELETE CASCADE, which makes deleting a job remove its
    // outputs.
    EXPECT_EQ(query_rows(file,
                         "SELECT \"table\", \"from\", \"to\", on_delete "
                         "FROM pragma_foreign_key_list('generation_outputs')"),
              (std::vector<SqlRow>{{"generation_jobs", "job_id", "id", "CASCADE"}}));
    EXPECT_EQ(query_value(file, "SELECT COUNT(*) FROM generation_jobs"), "0");
  }
}

TEST_F(JobStoreMigrations, CurrentVersionIsLeftUntouched) {
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  // A running video job without a sync status would be paused if the
  // version-2 script ran again.
  exec_sql(db,
           "INSERT INTO generation_jobs (id, mode, provider, model, input_json, status, created_at, updated_at) "
           "VALUES ('v', 'text-to-video', 'p', 'm', '{\"prompt\":\"p\"}', 'running', 't', 't')");
  // Version 2 is current, so this second init must not touch the row: its sync columns stay null.
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  EXPECT_EQ(query_rows(db, "SELECT status, sync_status, sync_message FROM generation_jobs"),
            (std::vector<SqlRow>{{"running", std::nullopt, std::nullopt}}));
}

// A file that reached version 2 without the page indexes (an earlier
// program) gets them at the next start, in one transaction; its rows and
// version stay as they are.
TEST_F(JobStoreMigrations, VersionTwoFileGetsThePageIndexes) {
  // Recreates a file at version 2 with the sync columns but only the three version-1 indexes.
  exec_sql(db, kVersion1Schema);
  exec_sql(db,
           "ALTER TABLE generation_jobs ADD COLUMN sync_status TEXT; "
           "ALTER TABLE generation_jobs ADD COLUMN sync_started_at TEXT; "
           "ALTER TABLE generation_jobs ADD COLUMN last_synced_at TEXT; "
           "ALTER TABLE generation_jobs ADD COLUMN sync_message TEXT; PRAGMA user_version = 2;");
  insert_v1_job(db, "running-video", "text-to-video", "running", "NULL");

  // An index that cannot be made fails the start and leaves none behind.
  exec_sql(db, "CREATE TABLE idx_generation_jobs_status_updated_at (x);");
  auto failed = storage::init_database(storage::DatabaseFile(db));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), models::new_app_error("database_error",
                                                  "数据库迁移失败: there is already a table named "
                                                  "idx_generation_jobs_status_updated_at"));
  // Only the version-1 indexes remain, so any index created before the failing one was rolled back
  // with it.
  EXPECT_EQ(indexes_of(db), (std::vector<SqlRow>{{"idx_generation_jobs_status"},
                                                 {"idx_generation_jobs_updated_at"},
                                                 {"idx_generation_outputs_job_id"}}));

  exec_sql(db, "DROP TABLE idx_generation_jobs_status_updated_at;");
  // With the name free, the next start adds all missing indexes and leaves version and rows
  // unchanged.
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  EXPECT_EQ(indexes_of(db), kAllIndexes);
  EXPECT_EQ(query_value(db, "PRAGMA user_version"), "2");
  EXPECT_EQ(query_rows(db, "SELECT status, sync_status FROM generation_jobs"),
            (std::vector<SqlRow>{{"running", std::nullopt}}));
  // Found complete, they are not made again.
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  EXPECT_EQ(indexes_of(db), kAllIndexes);
}

// A file as the previous program left it (version 2 with its five page
// indexes but no path index, jobs and outputs in it) gets the path index at
// the next start and nothing else: version, rows and every other index stay
// as they were. The previous program can go on with it: its check for its own
// indexes still finds all five (so it writes nothing), and its reads and
// writes of jobs and outputs run as before.
TEST_F(JobStoreMigrations, ThePreviousProgramsFileGetsThePathIndexAndStaysItsOwn) {
  exec_sql(db, kVersion1Schema);
  exec_sql(db,
           "ALTER TABLE generation_jobs ADD COLUMN sync_status TEXT; "
           "ALTER TABLE generation_jobs ADD COLUMN sync_started_at TEXT; "
           "ALTER TABLE generation_jobs ADD COLUMN last_synced_at TEXT; "
           "ALTER TABLE generation_jobs ADD COLUMN sync_message TEXT; "
           "CREATE INDEX idx_generation_outputs_created_at ON generation_outputs(created_at DESC); "
           "CREATE INDEX idx_generation_outputs_type_created_at ON generation_outputs(output_type, created_at DESC); "
           "CREATE INDEX idx_generation_outputs_job_id_type ON generation_outputs(job_id, output_type); "
           "CREATE INDEX idx_generation_jobs_status_id ON generation_jobs(status, id); "
           "CREATE INDEX idx_generation_jobs_status_updated_at ON generation_jobs(status, updated_at DESC); "
           "PRAGMA user_version = 2;");
  insert_v1_job(db, "done-image", "text-to-image", "succeeded", "NULL");
  exec_sql(db,
           "INSERT INTO generation_outputs (id, job_id, output_type, remote_url, local_path, created_at) VALUES "
           "('o1', 'done-image', 'image', 'https://x/a.png', '/earlier/images/a.png', '2024-01-01T00:00:00+00:00'), "
           "('o2', 'done-image', 'image', NULL, NULL, '2024-01-01T00:00:00+00:00')");
  // Snapshots of rows and index definitions taken before init, so the comparisons below show that
  // only the path index was added.
  const auto jobs_before = query_rows(db, "SELECT * FROM generation_jobs ORDER BY id");
  const auto outputs_before = query_rows(db, "SELECT * FROM generation_outputs ORDER BY id");
  const auto other_indexes_before =
      query_rows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");

  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  EXPECT_EQ(indexes_of(db), kAllIndexes);
  EXPECT_EQ(query_value(db, "PRAGMA user_version"), "2");
  EXPECT_EQ(query_rows(db, "SELECT * FROM generation_jobs ORDER BY id"), jobs_before);
  EXPECT_EQ(query_rows(db, "SELECT * FROM generation_outputs ORDER BY id"), outputs_before);
  // Every index except the new path index must keep its exact definition text.
  EXPECT_EQ(query_rows(db,
                       "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' "
                       "AND name <> 'idx_generation_outputs_local_path' ORDER BY name"),
            other_indexes_before);
  EXPECT_EQ(query_value(db, "PRAGMA integrity_check"), "ok");

  // What the previous program asks of the file at its start, and then does.
  EXPECT_EQ(query_value(db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ("
                        "'idx_generation_outputs_created_at', 'idx_generation_outputs_type_created_at', "
                        "'idx_generation_outputs_job_id_type', 'idx_generation_jobs_status_id', "
                        "'idx_generation_jobs_status_updated_at')"),
            "5");
  const storage::DatabaseFile file(db);
  auto later = tavik::testing::sample_job("later-image", models::GenerationStatus::Succeeded,
                                          models::GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 2);
  // This output shares its local path with o1, so the path lookup below returns two outputs from
  // different jobs.
  later.outputs[0].localPath = "/earlier/images/a.png";
  ASSERT_TRUE(storage::upsert_job(file, later).ok());
  auto gallery = storage::query_gallery_page(file, 10, 0, std::nullopt);
  ASSERT_TRUE(gallery.ok()) << gallery.error().message;
  EXPECT_EQ(gallery.value().total, 4u);
  auto jobs = storage::query_jobs_page(file, 10, 0, std::nullopt);
  ASSERT_TRUE(jobs.ok()) << jobs.error().message;
  EXPECT_EQ(jobs.value().total, 2u);
  auto recorded = storage::find_recorded_outputs(file, {"/earlier/images/a.png"});
  ASSERT_TRUE(recorded.ok()) << recorded.error().message;
  EXPECT_EQ(recorded.value().size(), 2u);
  // Deleting the finished job must remove its outputs through the cascading foreign key, leaving
  // the file intact.
  auto deleted = storage::delete_job_if_finished(file, "done-image");
  ASSERT_TRUE(deleted.ok()) << deleted.error().message;
  EXPECT_EQ(query_value(db, "SELECT COUNT(*) FROM generation_outputs WHERE job_id = 'done-image'"), "0");
  EXPECT_EQ(query_value(db, "PRAGMA integrity_check"), "ok");
}

// The folder and the file hold the job history: made owner-only when this
// step is the first to make them, whatever the umask, and otherwise left
// with the modes their owner gave them.
TEST_F(JobStoreMigrations, FolderAndFileAreOwnerOnlyWhenCreatedHere) {
  // With umask 022 new folders would be 0755 and files 0644, so 0700 and 0600 show that the modes
  // are set explicitly.
  const mode_t old_umask = ::umask(022);
  const auto fresh = temp.path() / "data" / "app" / "tavik.db";
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(fresh)).ok());
  EXPECT_EQ(file_mode(fresh.parent_path()), 0700u);
  EXPECT_EQ(file_mode(fresh), 0600u);
  EXPECT_EQ(file_mode(temp.path() / "data"), 0755u) << "folders above the application's keep the usual mode";

  // Here the folder and file already exist with their own modes. Two inits in a row must leave
  // 0750 and 0640 as they were and still build the schema.
  const auto chosen = temp.path() / "chosen" / "tavik.db";
  std::filesystem::create_directories(chosen.parent_path());
  ::chmod(chosen.parent_path().c_str(), 0750);
  tavik::testing::write_file(chosen, "");
  ::chmod(chosen.c_str(), 0640);
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(chosen)).ok());
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(chosen)).ok());
  EXPECT_EQ(file_mode(chosen.parent_path()), 0750u);
  EXPECT_EQ(file_mode(chosen), 0640u);
  EXPECT_EQ(query_value(chosen, "PRAGMA user_version"), "2");
  ::umask(old_umask);
}

TEST_F(JobStoreMigrations, LaterVersionIsUsedAsItIs) {
  // Any version above 2 is opened without migrating: no tables or indexes are added and the
  // version stays.
  for (const char* version : {"3", "17"}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const auto file = dir.path() / "tavik.db";
    exec_sql(file, std::string("CREATE TABLE future_table (x); PRAGMA user_version = ") + version + ";");
    ASSERT_TRUE(storage::init_database(storage::DatabaseFile(file)).ok());
    EXPECT_EQ(query_value(file, "PRAGMA user_version"), version);
    EXPECT_EQ(query_rows(file, "SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<SqlRow>{{"future_table"}}));
  }
}

TEST_F(JobStoreMigrations, VersionOneJobsAreMigrated) {
  exec_sql(db, kVersion1Schema);
  // A SQL literal of a stored polling-timeout error, reused by several cases.
  const std::string timeout_error = "'{\"code\":\"polling_timeout\",\"message\":\"轮询超时\",\"detail\":null}'";
  struct Case {
    const char* id;
    const char* mode;
    const char* status;
    std::string error_json;  // SQL literal
    SqlRow expected;         // status, error_json, sync_status, sync_started_at, last_synced_at, sync_message
  };
  const std::string paused_on_upgrade = "客户端升级后等待用户确认是否继续自动同步";
  const std::string reopened = "旧版客户端因达到轮询时限而停止，远程任务状态待同步";
  // Worked cases: unfinished video jobs are paused with the upgrade message. Video jobs whose
  // error mentions a polling timeout are set back to queued, their error cleared, and paused with
  // the reopen message. Image jobs and finished or differently failed video jobs keep their rows
  // and get no sync status.
  const Case cases[] = {
      {"queued-image",
       "text-to-image",
       "queued",
       "NULL",
       {"queued", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"running-video",
       "text-to-video",
       "running",
       "NULL",
       {"running", std::nullopt, "paused", std::nullopt, std::nullopt, paused_on_upgrade}},
      {"queued-i2v",
       "image-to-video",
       "queued",
       "NULL",
       {"queued", std::nullopt, "paused", std::nullopt, std::nullopt, paused_on_upgrade}},
      {"succeeded-video",
       "text-to-video",
       "succeeded",
       "NULL",
       {"succeeded", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"failed-timeout",
       "image-to-video",
       "failed",
       timeout_error,
       {"queued", std::nullopt, "paused", std::nullopt, std::nullopt, reopened}},
      {"queued-timeout",
       "text-to-video",
       "queued",
       timeout_error,
       {"queued", std::nullopt, "paused", std::nullopt, std::nullopt, reopened}},
      // SQLite's LIKE ignores ASCII case and takes "_" for any character.
      {"upper-timeout",
       "text-to-video",
       "failed",
       "'{\"message\":\"POLLING-TIMEOUT\"}'",
       {"queued", std::nullopt, "paused", std::nullopt, std::nullopt, reopened}},
      {"image-timeout",
       "text-to-image",
       "failed",
       timeout_error,
       {"failed", "{\"code\":\"polling_timeout\",\"message\":\"轮询超时\",\"detail\":null}", std::nullopt, std::nullopt,
        std::nullopt, std::nullopt}},
      {"failed-other",
       "text-to-video",
       "failed",
       "'{\"message\":\"boom\"}'",
       {"failed", "{\"message\":\"boom\"}", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) insert_v1_job(db, c.id, c.mode, c.status, c.error_json);

  // All nine jobs are migrated by one init, which also moves the version to 2.
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  EXPECT_EQ(query_value(db, "PRAGMA user_version"), "2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(query_rows(db, std::string("SELECT status, error_json, sync_status, sync_started_at, last_synced_at, "
                                         "sync_message FROM generation_jobs WHERE id = '") +
                                 c.id + "'"),
              std::vector<SqlRow>{c.expected});
  }
}

TEST_F(JobStoreMigrations, ScriptThatFailsPartWayLeavesThePreviousVersion) {
  exec_sql(db, kVersion1Schema);
  insert_v1_job(db, "running-video", "text-to-video", "running", "NULL");
  // The version-2 script gets through its four columns and then fails on its
  // first update.
  exec_sql(db,
           "CREATE TRIGGER block_updates BEFORE UPDATE ON generation_jobs "
           "BEGIN SELECT RAISE(ABORT, 'updates are blocked'); END;");

  // The failure carries the migration prefix and the trigger's message.
  auto failed = storage::init_database(storage::DatabaseFile(db));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), models::new_app_error("database_error", "数据库迁移失败: updates are blocked"));
  // Version still 1 and 12 columns: the column additions ran in the same transaction as the
  // failing update and were undone with it.
  EXPECT_EQ(query_value(db, "PRAGMA user_version"), "1");
  EXPECT_EQ(column_names(db, "generation_jobs").size(), 12u) << "the added columns must be rolled back too";

  // Once the obstacle is gone the next start finishes the migration.
  exec_sql(db, "DROP TRIGGER block_updates");
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  EXPECT_EQ(query_value(db, "PRAGMA user_version"), "2");
  // The running video job is paused by the completed migration.
  EXPECT_EQ(query_value(db, "SELECT sync_status FROM generation_jobs"), "paused");
}

TEST_F(JobStoreMigrations, HalfMigratedVersionOneFileIsFinished) {
  // What a client that added columns outside a transaction and then stopped
  // left behind.
  exec_sql(db, kVersion1Schema);
  insert_v1_job(db, "running-video", "text-to-video", "running", "NULL");
  // Only two of the four sync columns exist. The migration must add the other two without failing
  // on these and still pause the running video job.
  exec_sql(db,
           "ALTER TABLE generation_jobs ADD COLUMN sync_status TEXT; "
           "ALTER TABLE generation_jobs ADD COLUMN sync_started_at TEXT;");
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  EXPECT_EQ(query_value(db, "PRAGMA user_version"), "2");
  EXPECT_EQ(column_names(db, "generation_jobs").size(), 16u);
  EXPECT_EQ(query_value(db, "SELECT sync_message FROM generation_jobs"), "客户端升级后等待用户确认是否继续自动同步");
}

TEST_F(JobStoreMigrations, FailuresCarryTheirPrefixes) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
    const char* code;
    const char* message;
  };
  // One case per stage: reading the version, creating the folder and opening the file. Each stage
  // prefixes its own message and error code.
  const Case cases[] = {
      {"negative version",
       [](const std::filesystem::path& dir) {
         // A negative user_version cannot be read as an unsigned 32-bit version.
         exec_sql(dir / "tavik.db", "PRAGMA user_version = -1;");
         return dir / "tavik.db";
       },
       "database_error", "读取数据库版本失败: integer -1 at index 0 (user_version) is out of range for u32"},
      {"not a database",
       [](const std::filesystem::path& dir) {
         // 4096 bytes without a SQLite header make the version read fail.
         tavik::testing::write_file(dir / "tavik.db", std::string(4096, 'x'));
         return dir / "tavik.db";
       },
       "database_error", "读取数据库版本失败: file is not a database"},
      {"folder blocked by a file",
       [](const std::filesystem::path& dir) {
         tavik::testing::write_file(dir / "plain-file", "x");
         // The path passes through a plain file, so creating its folders fails with a file-system
         // error.
         return dir / "plain-file" / "sub" / "tavik.db";
       },
       "file_system_error", "创建数据库目录失败: Not a directory (os error 20)"},
      {"file is a folder",
       [](const std::filesystem::path& dir) {
         // A folder sits where the file should be, so opening fails.
         std::filesystem::create_directories(dir / "tavik.db");
         return dir / "tavik.db";
       },
       "database_error", "数据库操作失败: unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own temporary folder, so the cases share no files.
    TempDir dir;
    auto result = storage::init_database(storage::DatabaseFile(c.prepare(dir.path())));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), models::new_app_error(c.code, c.message));
  }
}

TEST_F(JobStoreMigrations, ConnectionIsConfiguredAndOpeningFailuresAreReported) {
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  auto connection = storage::open_connection(storage::DatabaseFile(db));
  ASSERT_TRUE(connection.ok());
  // Each connection must have foreign keys on, which the cascade needs, and a busy timeout of 5000
  // ms.
  for (const auto& [pragma, value] :
       std::vector<std::pair<std::string, std::string>>{{"foreign_keys", "1"}, {"busy_timeout", "5000"}}) {
    SqlRow row;
    auto stmt = storage::SqliteStatement::prepare(connection.value(), "PRAGMA " + pragma);
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt.value().step_row().ok());
    EXPECT_EQ(stmt.value().column_int64(0).value(), std::stoll(value)) << pragma;
  }

  // Unlike init_database, open_connection does not create missing folders and fails instead.
  auto missing = storage::open_connection(storage::DatabaseFile(temp.path() / "no-such-folder" / "tavik.db"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), models::new_app_error("database_error", "数据库操作失败: unable to open database file"));
}

// Once the folder the database lies in has gone from under its name, no
// operation opens or makes a database there: not at the empty name, and not
// in another folder that took the name, which may hold another program's.
// A path alone never turns into a database file in passing: a caller that
// means one without a folder pin says so, so none goes without it unseen.
static_assert(!std::is_convertible_v<std::filesystem::path, storage::DatabaseFile>);
// Building one explicitly from a path stays allowed.
static_assert(std::is_constructible_v<storage::DatabaseFile, std::filesystem::path>);

TEST(DatabaseFile, OneWhoseFolderHasGoneIsNeitherOpenedNorMade) {
  const std::string refusal = "the data folder has gone";
  const models::AppError refused = models::new_app_error("database_error", "数据库操作失败: " + refusal);
  // Each move takes the data folder away from its name. Some also put a replacement folder under
  // the name.
  for (const auto& move : tavik::testing::folder_moves()) {
    SCOPED_TRACE(move.what);
    TempDir temp;
    const std::filesystem::path folder = temp.path() / "data";
    std::filesystem::create_directory(folder);
    // The database is pinned to the folder as it is now. Operations refused later report the given
    // reason under the database error prefix.
    const storage::DatabaseFile database(folder / "tavik.db", tavik::testing::pin_folder_now(folder, refusal));
    ASSERT_TRUE(storage::init_database(database).ok());
    ASSERT_TRUE(
        storage::upsert_job(database, tavik::testing::sample_job("before", models::GenerationStatus::Succeeded)).ok());
    move.apply(folder, temp.path() / "moved");
    // Another start's database under the name.
    if (move.replaced) {
      // A separate database is made at the old name through an unpinned DatabaseFile.
      ASSERT_TRUE(storage::init_database(storage::DatabaseFile(folder / "tavik.db")).ok());
    }

    // Every operation through the pinned file fails with the same refusal, whether or not
    // something now stands at the name.
    auto initialised = storage::init_database(database);
    ASSERT_FALSE(initialised.ok());
    EXPECT_EQ(initialised.error(), refused);
    auto opened = storage::open_connection(database);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), refused);
    auto saved =
        storage::upsert_job(database, tavik::testing::sample_job("after", models::GenerationStatus::Succeeded));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), refused);
    auto deleted = storage::delete_job_if_finished(database, "before");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), refused);

    // The replacement still has no jobs, so the refused save wrote nothing there. Without a
    // replacement the folder was not made again.
    if (move.replaced) {
      EXPECT_EQ(query_value(folder / "tavik.db", "SELECT COUNT(*) FROM generation_jobs"), "0");
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder));
    }
  }
}

TEST_F(JobStoreMigrations, DatabasePathIsInTheApplicationFolder) {
  platform::Runtime runtime{1};
  platform::AppHandle app{temp.path() / "app", runtime, nullptr};
  // The path lies in the application folder, and working it out does not create that folder.
  auto path = storage::database_path(app);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value(), temp.path() / "app" / "tavik.db");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "app"));

  // A handle built from an error has no application folder, and that error comes back under the
  // folder prefix.
  platform::AppHandle broken{make_err(std::string("no home folder")), runtime, nullptr};
  auto failed = storage::database_path(broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), models::new_app_error("database_error", "获取数据库目录失败: no home folder"));
}

}  // namespace
