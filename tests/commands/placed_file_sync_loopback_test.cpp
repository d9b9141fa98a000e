#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/json/json_record.hpp"
#include "platform/text/base64.hpp"
#include "services/output_downloads.hpp"
#include "services/run_seams.hpp"
#include "services/settings_file_store.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/loopback_app_test.hpp"
#include "support/raw_http_client.hpp"

using namespace tavik;
namespace support = tavik::testing;
namespace fs = std::filesystem;

namespace {

// Each sync the program asks for, with how many stored outputs named a file
// at that moment; every call answers `answer` of its kind.
struct StoreAtSync {
  std::mutex mutex;
  std::vector<std::string> calls;  // "data 0": a data sync while no stored output named a file
  std::atomic<int> data_answer{0};
  std::atomic<int> folder_answer{0};
};

// generate_image and import_input_image as the page calls them, with the
// program's syncs of placed files seen and, when asked, failing.
class PlacedFileSyncLoopback : public support::LoopbackAppTest {
 protected:
  PlacedFileSyncLoopback() : LoopbackAppTest("placed-sync-token") {}

  void SetUp() override {
    LoopbackAppTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path database = app_dir() / "tavik.db";
    auto log = log_;
    auto record = [log, database](const char* kind, int answer) {
      const std::string named =
          support::query_value(database, "SELECT count(*) FROM generation_outputs WHERE local_path IS NOT NULL");
      std::lock_guard lock(log->mutex);
      log->calls.push_back(std::string(kind) + " " + named);
      return answer;
    };
    services::FileSyncSeam seam;
    seam.calls.data = [record, log](int) { return record("data", log->data_answer.load()); };
    seam.calls.folder = [record, log](int) { return record("folder", log->folder_answer.load()); };
    ASSERT_TRUE(server_->app().state().manage(std::make_shared<services::FileSyncSeam>(std::move(seam))));
    open_events();
  }

  void write_settings(bool auto_download) {
    models::SettingsFile settings = models::default_settings();
    settings.apiBaseUrl = service_.base_url();
    settings.apiKey = "sk-test";
    settings.autoDownload = auto_download;
    ASSERT_TRUE(services::write_settings_file(server_->app(), settings).ok());
  }

  json::Value call(std::string_view command, const json::Value& args) const {
    const auto response = invoke(command, json::to_compact_text(args));
    auto parsed = json::parse_text(response.body);
    return parsed ? parsed.value() : json::Value(response.status);
  }

  // A generation whose answer holds an inline picture and an address; the
  // finished job as announced.
  json::Value generate() {
    service_.script(
        "POST", "/v1/images/generations",
        support::answer(200, R"({"data":[{"b64_json":")" + platform::base64_encode(support::fake_png_bytes()) +
                                 R"("},{"url":")" + service_.url("/files/default.png") + R"("}]})"));
    json::Value input = json::Value::object();
    input["model"] = "tavik-image-2.1-flash";
    input["prompt"] = "一只猫";
    input["n"] = 1;
    json::Value args = json::Value::object();
    args["input"] = std::move(input);
    const json::Value answered = call("generate_image", args);
    EXPECT_EQ(answered["status"], "running");
    EXPECT_EQ(next_job_event()["id"], answered["id"]);
    return next_job_event();
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->calls, {});
  }

  std::string stored_named_files() const {
    return support::query_value(app_dir() / "tavik.db",
                                "SELECT count(*) FROM generation_outputs WHERE local_path IS NOT NULL");
  }

  std::shared_ptr<StoreAtSync> log_ = std::make_shared<StoreAtSync>();
  support::FakeTavikService service_;
};

// Every placed result, inline or downloaded, is synced, data and then
// folder, while the store still names no file: only the save after that
// names it.
TEST_F(PlacedFileSyncLoopback, TheJobNamesItsFilesOnlyOnceTheyAreOnTheDisk) {
  for (bool auto_download : {true, false}) {
    SCOPED_TRACE(auto_download ? "downloads on" : "downloads off");
    write_settings(auto_download);
    json::Value job = generate();
    EXPECT_TRUE(job["error"].is_null()) << job["error"];
    ASSERT_EQ(job["outputs"].size(), 2u);
    ASSERT_TRUE(job["outputs"][0]["localPath"].is_string());
    EXPECT_EQ(job["outputs"][1]["localPath"].is_string(), auto_download);
    const std::string before = auto_download ? "0" : "2";  // the first round's two files
    std::vector<std::string> expected = {"data " + before, "folder " + before};
    if (auto_download) expected.insert(expected.end(), {"data 0", "folder 0"});
    EXPECT_EQ(calls(), expected);
  }
  EXPECT_EQ(stored_named_files(), "3");
}

// A sync that fails leaves the result unplaced: no file, no temporary file,
// a job that names nothing and says why, and the inline picture still in
// the job for a retry.
TEST_F(PlacedFileSyncLoopback, AFailedSyncLeavesTheResultUnplacedAndSaysWhy) {
  write_settings(true);
  for (bool data : {true, false}) {
    SCOPED_TRACE(data ? "data" : "folder");
    log_->data_answer = data ? EIO : 0;
    log_->folder_answer = data ? 0 : EIO;
    json::Value job = generate();
    EXPECT_EQ(job["status"], "succeeded");
    ASSERT_TRUE(job["error"].is_object());
    EXPECT_EQ(job["error"]["code"], "download_failed");
    const std::string failure = services::output_file_error(EIO).message;
    EXPECT_EQ(job["error"]["message"], failure + "; " + failure);
    EXPECT_TRUE(job["outputs"][0]["localPath"].is_null());
    EXPECT_TRUE(job["outputs"][1]["localPath"].is_null());
    EXPECT_TRUE(job["outputs"][0]["metadata"]["b64Json"].is_string());
    EXPECT_EQ(calls().size(), data ? 2u : 4u);
    EXPECT_TRUE(fs::is_empty(app_dir() / "output" / "images"));
  }
  EXPECT_EQ(stored_named_files(), "0");
}

// An imported picture is named to the page, which may name it in a job,
// only once it is on the disk; a sync that fails refuses the import and
// leaves nothing in the input folder.
TEST_F(PlacedFileSyncLoopback, AnImportIsOnTheDiskBeforeItIsAnswered) {
  support::write_file(temp_.path() / "picked.png", support::fake_png_bytes());
  json::Value args = json::Value::object();
  args["sourcePath"] = (temp_.path() / "picked.png").string();
  const fs::path input = app_dir() / "input" / "images";
  for (int fault : {1, 2}) {
    SCOPED_TRACE(fault);
    log_->data_answer = fault == 1 ? EIO : 0;
    log_->folder_answer = fault == 2 ? EIO : 0;
    json::Value refused = call("import_input_image", args);
    EXPECT_EQ(refused["code"], "file_system_error");
    EXPECT_EQ(refused["message"], services::output_file_error(EIO).message);
    EXPECT_EQ(calls().size(), static_cast<std::size_t>(fault));
    EXPECT_TRUE(fs::is_empty(input));
  }
  log_->data_answer = 0;
  log_->folder_answer = 0;
  json::Value asset = call("import_input_image", args);
  ASSERT_TRUE(asset["localPath"].is_string()) << asset;
  EXPECT_EQ(support::read_file(asset["localPath"].get<std::string>()), support::fake_png_bytes());
  EXPECT_EQ(calls(), (std::vector<std::string>{"data 0", "folder 0"}));
}

}  // namespace
