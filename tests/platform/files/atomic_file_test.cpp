#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/atomic_file.hpp"
#include "platform/files/open_folder.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// A create-only write puts its file where nothing is, and never replaces
// what is there: a file another program holds open and locked, a link that
// leads nowhere, a folder. Nothing of the write is left behind either way.
TEST(AtomicFile, CreateOnlyNeverReplacesWhatIsThere) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;  // empty: nothing at the name
  } cases[] = {
      {"nothing there", {}},
      {"a file another program holds", [](const fs::path& p) { testing::write_file(p, "the other program's"); }},
      {"a link that leads nowhere", [](const fs::path& p) { fs::create_symlink("missing", p); }},
      {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path file = temp.path() / "settings.json";
    int held = -1;
    if (c.make) c.make(file);
    if (fs::is_regular_file(fs::symlink_status(file))) {
      held = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    const auto before = fs::symlink_status(file).type();
    auto folder = OpenFolder::open(temp.path());
    ASSERT_TRUE(folder.ok());
    auto written =
        write_file_atomically_at(folder.value().fd(), "settings.json", "new", 0600, AtomicPlacing::CreateOnly);
    if (!c.make) {
      ASSERT_TRUE(written.ok());
      EXPECT_EQ(testing::read_file(file), "new");
      EXPECT_EQ(testing::file_mode(file), 0600u);
    } else {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), EEXIST);
      EXPECT_EQ(fs::symlink_status(file).type(), before);
      if (held >= 0) {
        EXPECT_EQ(testing::read_file(file), "the other program's");
      }
    }
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"settings.json"});
    if (held >= 0) ::close(held);
  }
}

}  // namespace
}  // namespace tavik::platform
