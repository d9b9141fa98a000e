#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app_setup.hpp"
#include "data_folder_lock.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/auto_sync_loop.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"
#include "services/run_seams.hpp"
#include "services/settings_file_store.hpp"
#include "storage/job_persistence.hpp"
#include "storage/job_queries.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/folder_moves.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/polling.hpp"
#include "support/startup_recovery.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/video_sync_world.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A program started on the data folder `folder` as the desktop program
// starts: the folder claimed, then set-up over the folder the claim pinned.
// `after_pass`, when given, runs each time the pin of the folder passes a
// check (see platform::FolderPin).
struct ProgramOnFolder {
  explicit ProgramOnFolder(const fs::path& folder, std::shared_ptr<platform::EventSink> events = nullptr,
                           std::function<void()> after_pass = {})
      : claim(claim_data_folder(folder, std::chrono::milliseconds{0})),
        app(folder, runtime, std::move(events), pin_of(claim, folder, std::move(after_pass))) {
    if (!claim.lock) throw std::runtime_error("the folder was not claimed: " + claim.unlocked_reason);
    manage_services(app);
    if (auto setup = setup_app(app); !setup) throw std::runtime_error(setup.error());
    if (!testing::wait_for_startup_recovery(app)) throw std::runtime_error("the start-up recovery did not end");
  }

  // The answer's text: the command's own answer, or the message it was
  // refused with (a bare text or an AppError's message).
  std::string call(const std::string& command, const std::string& arguments = "{}") {
    const platform::Answer answer = testing::invoke_command(app, command, json::parse_text(arguments).value());
    if (answer.kind != platform::Answer::Kind::Rejected) return "answered " + answer.body;
    const json::Value refusal = json::parse_text(answer.body).value();
    return refusal.is_string() ? refusal.get<std::string>() : refusal["message"].get<std::string>();
  }

  static platform::FolderPin pin_of(const DataFolderClaim& claim, const fs::path& folder,
                                    std::function<void()> after_pass) {
    if (!after_pass || !claim.lock) return claim.pin;
    return platform::FolderPin(folder, claim.lock->identity(), std::string(kDataFolderMovedText),
                               std::move(after_pass));
  }

  DataFolderClaim claim;
  platform::Runtime runtime{2};
  platform::AppHandle app;
};

// An action to run once, the next time the data folder's pin passes a check:
// `after_pass` goes to the program, `arm` sets the action.
struct AfterNextPass {
  struct Pending {
    std::mutex mutex;
    std::function<void()> action;
  };
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();

  std::function<void()> after_pass() const {
    return [pending = pending] {
      std::function<void()> now;
      {
        const std::lock_guard lock(pending->mutex);
        now = std::exchange(pending->action, nullptr);
      }
      if (now) now();
    };
  }
  void arm(std::function<void()> action) const {
    const std::lock_guard lock(pending->mutex);
    pending->action = std::move(action);
  }
  bool armed() const {
    const std::lock_guard lock(pending->mutex);
    return static_cast<bool>(pending->action);
  }
};

// What a moved or removed folder must refuse: every command that reads or
// writes the settings, opens the database, or makes a folder in it.
struct Refusable {
  const char* command;
  std::string arguments;
  const char* refusal_prefix;
};

std::vector<Refusable> refusable_commands(const testing::FakeTavikService& service, const fs::path& picture) {
  const std::string settings =
      R"({"input":{"apiBaseUrl":")" + service.base_url() +
      R"(","apiKey":"sk-first","defaultImageModel":"i","defaultVideoModel":"v","outputDir":"",)"
      R"("pollingIntervalSeconds":30,"autoSyncLimitMinutes":0,"videoTaskCreateTimeoutSeconds":600,)"
      R"("autoDownload":true,"saveRawParams":true}})";
  return {
      {"get_settings", "{}", "获取应用配置目录失败: "},
      {"save_settings", settings, "获取应用数据目录失败: "},
      {"list_jobs_page", R"({"limit":10})", "数据库操作失败: "},
      {"delete_job", R"({"jobId":"second-program-job"})", "数据库操作失败: "},
      {"generate_image", R"({"input":{"model":"tavik-image-2.1-flash","prompt":"a lamp","n":1}})", "数据库操作失败: "},
      {"import_input_image", R"({"sourcePath":")" + picture.string() + R"("})", "获取应用数据目录失败: "},
  };
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Renamed, removed or replaced under a running program, the data folder is
// given up by it: each command that would read or write there says that
// the folder has gone and makes nothing under its name, and a second start
// on the name meets nothing of the first program, which cannot reach the
// second one's files either.
TEST(DataFolderMoved, TheRunningProgramNeitherUsesNorMakesAnythingUnderItsOldName) {
  testing::FakeTavikService service;
  for (const auto& move : testing::folder_moves()) {
    SCOPED_TRACE(move.what);
    TempDir temp;
    const fs::path folder = temp.path() / "com.tavik.oculo";
    const fs::path picture = temp.path() / "picture.png";
    testing::write_file(picture, testing::fake_png_bytes());
    const auto commands = refusable_commands(service, picture);
    auto first = std::make_unique<ProgramOnFolder>(folder);
    ASSERT_EQ(first->call("get_settings").rfind("answered ", 0), 0u);

    move.apply(folder, temp.path() / "moved");
    for (const auto& c : commands) {
      EXPECT_EQ(first->call(c.command, c.arguments), c.refusal_prefix + std::string(kDataFolderMovedText)) << c.command;
    }
    EXPECT_EQ(fs::exists(folder), move.replaced);
    if (move.replaced) {
      EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
    }

    // A second start on the name takes whatever folder is there now, or
    // makes one, and has its own settings and a finished job.
    ProgramOnFolder second(folder);
    ASSERT_EQ(second.call("get_settings").rfind("answered ", 0), 0u);
    ASSERT_TRUE(storage::upsert_job(storage::DatabaseFile(folder / "tavik.db"),
                                    testing::sample_job("second-program-job", models::GenerationStatus::Succeeded))
                    .ok());
    const std::string second_settings = testing::read_file(folder / "settings.json");
    const std::vector<std::string> second_entries = entries_of(folder);

    for (const auto& c : commands) {
      EXPECT_EQ(first->call(c.command, c.arguments), c.refusal_prefix + std::string(kDataFolderMovedText)) << c.command;
    }
    EXPECT_EQ(testing::read_file(folder / "settings.json"), second_settings);
    EXPECT_EQ(entries_of(folder), second_entries);
    const auto jobs = storage::query_jobs_page(storage::DatabaseFile(folder / "tavik.db"), 10, 0, std::nullopt);
    ASSERT_TRUE(jobs.ok());
    ASSERT_EQ(jobs.value().items.size(), 1u);
    EXPECT_EQ(jobs.value().items[0].id, "second-program-job");
    // The first program's tasks end with its runtime, before the folder goes.
    first.reset();
  }
}

// The data folder swapped with a link to a folder without settings in the
// moment after its pin's check passed, and swapped back once the command
// answered: the command says the folder has gone, the stored settings keep
// their key and address, and nothing at all is made in the other folder
// (no default settings, no empty database).
TEST(DataFolderMoved, AFolderSwappedInAfterTheCheckIsNeitherReadNorWritten) {
  TempDir temp;
  const fs::path folder = temp.path() / "com.tavik.oculo";
  const fs::path other = temp.path() / "other";
  const fs::path link = temp.path() / "link";
  fs::create_directory(other);
  fs::create_directory_symlink(other, link);
  const AfterNextPass seam;
  ProgramOnFolder program(folder, nullptr, seam.after_pass());

  models::SettingsFile stored_settings = models::default_settings();
  stored_settings.apiBaseUrl = "https://stored.example/v1";
  stored_settings.apiKey = "sk-stored-key";
  ASSERT_TRUE(services::write_settings_file(program.app, stored_settings).ok());
  const std::string stored = testing::read_file(folder / "settings.json");
  ASSERT_NE(stored.find("sk-stored-key"), std::string::npos);
  ASSERT_NE(stored.find("https://stored.example/v1"), std::string::npos);

  const struct {
    const char* command;
    std::string arguments;
    const char* refusal_prefix;
  } cases[] = {
      {"get_settings", "{}", "获取应用配置目录失败: "},
      {"save_settings",
       R"({"input":{"apiBaseUrl":"https://elsewhere.example/v1","defaultImageModel":"i","defaultVideoModel":"v",)"
       R"("outputDir":"","pollingIntervalSeconds":30,"autoSyncLimitMinutes":0,)"
       R"("videoTaskCreateTimeoutSeconds":600,"autoDownload":true,"saveRawParams":true}})",
       "获取应用数据目录失败: "},
      {"list_jobs_page", R"({"limit":10})", "数据库操作失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    seam.arm([&] { testing::exchange_names(folder, link); });
    const std::string answer = program.call(c.command, c.arguments);
    ASSERT_FALSE(seam.armed()) << "the folder was never swapped";
    testing::exchange_names(folder, link);
    EXPECT_EQ(answer, c.refusal_prefix + std::string(kDataFolderMovedText));
    EXPECT_EQ(testing::read_file(folder / "settings.json"), stored);
    EXPECT_EQ(entries_of(other), std::vector<std::string>{});
  }
  // Left alone, the folder answers as before.
  const std::string settings = program.call("get_settings");
  EXPECT_NE(settings.find("https://stored.example/v1"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"hasApiKey\":true"), std::string::npos) << settings;
  EXPECT_EQ(program.call("list_jobs_page", R"({"limit":10})").rfind("answered ", 0), 0u);

  // A database file that the refused open made in the held folder (its own
  // had gone) is taken back; only that one.
  fs::remove(folder / "tavik.db");
  seam.arm([&] { testing::exchange_names(folder, link); });
  const std::string answer = program.call("list_jobs_page", R"({"limit":10})");
  ASSERT_FALSE(seam.armed()) << "the folder was never swapped";
  testing::exchange_names(folder, link);
  EXPECT_EQ(answer, "数据库操作失败: " + std::string(kDataFolderMovedText));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "tavik.db")));
  EXPECT_EQ(entries_of(other), std::vector<std::string>{});
}

// A synchronisation under way when the folder goes can store nothing more:
// it ends there, and the page is told so (同步异常 with the store's refusal)
// rather than left showing it running with nothing behind it.
TEST(DataFolderMoved, ASynchronisationUnderWayEndsAndSaysSo) {
  testing::FakeTavikService service;
  for (const auto& move : testing::folder_moves()) {
    SCOPED_TRACE(move.what);
    service.reset();
    TempDir temp;
    const fs::path folder = temp.path() / "com.tavik.oculo";
    auto events = std::make_shared<testing::JobEventRecorder>();
    auto program = std::make_unique<ProgramOnFolder>(folder, events);
    platform::AppHandle& app = program->app;
    (void)app.state().manage(
        std::make_shared<services::AutoSyncTiming>(services::AutoSyncTiming{std::chrono::milliseconds(5)}));
    models::SettingsFile settings = models::default_settings();
    settings.apiBaseUrl = service.base_url();
    settings.apiKey = "sk-moved";
    settings.outputDir = (temp.path() / "out").string();
    settings.pollingIntervalSeconds = 2;
    ASSERT_TRUE(services::write_settings_file(app, settings).ok());

    // Its second read is held back until the folder has gone.
    testing::FakeResponse held = testing::answer(200, testing::fake_video_task_state("running", 20));
    held.gate = "moved";
    service.script_video_task("task_moved",
                              {testing::answer(200, testing::fake_video_task_state("running", 10)), held});
    models::GenerationJob job = testing::video_job("task_moved");
    job.syncStatus = models::VideoSyncStatus::AutoSyncing;
    const services::JobService jobs = *app.state().try_get<services::JobService>();
    ASSERT_TRUE(program->runtime.block_on(jobs.save_job(program->runtime.blocking(), job)).ok());
    const testing::StderrCapture reported;
    services::spawn_auto_sync(app, *app.state().try_get<services::JobPollingService>(), settings, jobs, job);
    ASSERT_TRUE(service.wait_for_requests(2, std::chrono::seconds(20)));
    ASSERT_EQ(events->of(job.id).size(), 2u);

    move.apply(folder, temp.path() / "moved");
    service.release_gate("moved");
    ASSERT_TRUE(testing::eventually([&] { return events->of(job.id).size() == 3; }));
    const models::GenerationJob told = events->of(job.id).back();
    EXPECT_EQ(told.syncStatus, models::VideoSyncStatus::SyncError);
    EXPECT_EQ(told.syncMessage, "同步异常：数据库操作失败: " + std::string(kDataFolderMovedText));
    EXPECT_EQ(told.status, models::GenerationStatus::Running);
    EXPECT_EQ(told.progress, 10.0);
    const services::JobPollingService registry = *app.state().try_get<services::JobPollingService>();
    EXPECT_TRUE(testing::eventually([&] { return !registry.is_polling(job.id).value(); }));
    EXPECT_TRUE(testing::eventually([&] { return reported.text().find(job.id) != std::string::npos; }));
    EXPECT_EQ(fs::exists(folder), move.replaced);
    if (move.replaced) {
      EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
    }
    program.reset();
  }
}

}  // namespace
}  // namespace tavik
