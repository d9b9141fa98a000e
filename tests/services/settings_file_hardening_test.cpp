// The settings file against what a file system can hold besides a plain
// file: pipes, devices, links, read-only files, leftovers of a killed write,
// and the modes of what the program creates.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ios>
#include <string>

#include "models/service_defaults.hpp"
#include "platform/async/runtime.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/settings_file_store.hpp"
#include "services/settings_service.hpp"
#include "storage/database_file.hpp"
#include "support/file_mode.hpp"
#include "support/settings_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using tavik::testing::file_mode;
using namespace std::chrono_literals;
using tavik::testing::read_file;
using tavik::testing::TempDir;
using tavik::testing::write_file;

namespace {

// A version-2 file: loading it upgrades the creation timeout 0 to 600 and
// writes it back.
constexpr const char* kVersionTwo =
    R"({"apiBaseUrl":"https://h/v1","apiKey":"sk-stored","defaultImageModel":"i","defaultVideoModel":"v",)"
    R"("outputDir":"","pollingIntervalSeconds":30,"autoSyncLimitMinutes":120,)"
    R"("videoTaskCreateTimeoutSeconds":0,"autoDownload":true,"saveRawParams":true,"schemaVersion":2})";

class SettingsFileHardening : public ::testing::Test, protected tavik::testing::SettingsApp {
 protected:
  static models::SaveSettingsInput valid_input() { return tavik::testing::valid_save_input("https://saved/v1"); }
};

// A pipe, a device and a link to one are refused before anything is read:
// a pipe would block the loading thread for as long as nobody writes to it,
// and /dev/zero never ends. What is there stays.
TEST_F(SettingsFileHardening, NonRegularFilesAreRefusedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool is_link;
  };
  const Case cases[] = {
      {"named pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       true},
      {"link to /dev/null", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/null", p); },
       true},
  };
  std::filesystem::create_directories(app_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    c.make(file);
    auto loading = std::async(std::launch::async, [this] { return services::load_settings(app); });
    if (loading.wait_for(60s) != std::future_status::ready) {
      // Unblock a reader stuck on the pipe before failing.
      const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      FAIL() << "load_settings blocked";
    }
    auto loaded = loading.get();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "读取设置文件失败: not a regular file");
    EXPECT_EQ(std::filesystem::is_symlink(file), c.is_link);
    if (!c.is_link) {
      EXPECT_TRUE(std::filesystem::is_fifo(file));
    }
  }
}

// At a first start the set-up creates the database before anything loads the
// settings; the folder is owner-only whichever step made it, and so are both
// files. A folder the owner opened up later is not narrowed again by loads.
TEST_F(SettingsFileHardening, ModesAfterAFirstStart) {
  const mode_t old_umask = ::umask(022);
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(app_dir / "tavik.db")).ok());
  ASSERT_TRUE(services::load_settings(app).ok());
  EXPECT_EQ(file_mode(app_dir), 0700u);
  EXPECT_EQ(file_mode(app_dir / "tavik.db"), 0600u);
  EXPECT_EQ(file_mode(file), 0600u);

  ::chmod(app_dir.c_str(), 0750);
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(services::persist_settings(app, valid_input()).ok());
  ASSERT_TRUE(services::load_settings(app).ok());
  EXPECT_EQ(file_mode(app_dir), 0750u);
  EXPECT_EQ(file_mode(file), 0600u) << "a rewrite makes the file owner-only again";

  // The other order: settings first.
  TempDir other;
  platform::AppHandle other_app{other.path() / "app", runtime, nullptr};
  ASSERT_TRUE(services::load_settings(other_app).ok());
  EXPECT_EQ(file_mode(other.path() / "app"), 0700u);
  ::umask(old_umask);
}

// A file that an earlier client or a copy left readable by everyone holds the
// key: the schema upgrade's write-back and every save make it owner-only.
TEST_F(SettingsFileHardening, EveryWriteMakesTheFileOwnerOnly) {
  std::filesystem::create_directories(app_dir);
  for (const mode_t found : {mode_t{0644}, mode_t{0666}}) {
    write_file(file, kVersionTwo);
    ::chmod(file.c_str(), found);
    auto loaded = services::load_settings(app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_NE(read_file(file).find("\"schemaVersion\": 3"), std::string::npos);
    EXPECT_EQ(file_mode(file), 0600u) << "found " << std::oct << found;

    ::chmod(file.c_str(), found);
    ASSERT_TRUE(services::persist_settings(app, valid_input()).ok());
    EXPECT_EQ(file_mode(file), 0600u) << "found " << std::oct << found;
  }
}

// A read-only file is not replaced: the upgrade is returned but not written
// back, and a save fails, the file unchanged either way.
TEST_F(SettingsFileHardening, ReadOnlyFileIsLeftUnchanged) {
  std::filesystem::create_directories(app_dir);
  write_file(file, kVersionTwo);
  ::chmod(file.c_str(), 0400);

  auto loaded = services::load_settings(app);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->videoTaskCreateTimeoutSeconds, 600u);
  EXPECT_EQ(loaded->schemaVersion, 3u);
  EXPECT_EQ(read_file(file), kVersionTwo);

  auto saved = services::persist_settings(app, valid_input());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "写入设置文件失败: Permission denied (os error 13)");
  EXPECT_EQ(read_file(file), kVersionTwo);
  EXPECT_EQ(file_mode(file), 0400u);
  for (const auto& entry : std::filesystem::directory_iterator(app_dir)) {
    EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file is left";
  }
}

// A settings.json that is a link is written where it points (owner-only,
// like the file itself), and stays a link.
TEST_F(SettingsFileHardening, LinkedFileIsWrittenAtItsTarget) {
  const auto real = temp.path() / "dotfiles" / "tavik-settings.json";
  std::filesystem::create_directories(real.parent_path());
  std::filesystem::create_directories(app_dir);
  write_file(real, kVersionTwo);
  ::chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(std::filesystem::relative(real, app_dir), file);

  auto loaded = services::load_settings(app);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_NE(read_file(real).find("\"schemaVersion\": 3"), std::string::npos) << read_file(real);
  EXPECT_EQ(file_mode(real), 0600u);

  auto saved = services::persist_settings(app, valid_input());
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_NE(read_file(real).find("https://saved/v1"), std::string::npos);
  EXPECT_NE(read_file(real).find("sk-stored"), std::string::npos);
  EXPECT_EQ(file_mode(real), 0600u);
}

// The temporary file of a write that was killed holds the key; the next load
// removes it, and nothing else.
TEST_F(SettingsFileHardening, StrayTemporaryFilesAreRemovedAtLoad) {
  std::filesystem::create_directories(app_dir);
  write_file(file, kVersionTwo);
  const auto stray = app_dir / (platform::atomic_temp_name_prefix(file) + "0b9a6e4c-2f0e-4d57-9a51-8a4b0e9c1d2f");
  write_file(stray, kVersionTwo);
  const auto other = app_dir / ".tavik.db.tmp-1";
  write_file(other, "keep");
  std::filesystem::create_directories(app_dir / (platform::atomic_temp_name_prefix(file) + "folder"));

  ASSERT_TRUE(services::load_settings(app).ok());
  EXPECT_FALSE(std::filesystem::exists(stray));
  EXPECT_EQ(read_file(other), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(app_dir / (platform::atomic_temp_name_prefix(file) + "folder")));
}

}  // namespace
