#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/held_file.hpp"
#include "support/lock_rules.hpp"
#include "support/piped_child.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform {
namespace {

using testing::PipedChild;
using testing::TempDir;
namespace fs = std::filesystem;

// Names handed out one after another.
struct Names {
  std::vector<std::string> given;
  std::string operator()() {
    given.push_back(".name-" + std::to_string(given.size() + 1) + ".tmp");
    return given.back();
  }
};

HeldNewFile create_in(const fs::path& folder, Names& names,
                      const std::function<void(const fs::path&)>& before_hold = {}) {
  auto created = HeldNewFile::create(folder, std::ref(names), 0644, before_hold);
  if (!created) throw std::runtime_error("create failed: " + std::to_string(created.error()));
  return std::move(created).value();
}

// A file that its writer holds stays, in whichever process the writer runs,
// until the writer lets go; what nobody holds goes. Folders, links and pipes
// under such a name always stay.
TEST(HeldNewFile, ASweepRemovesOnlyWhatNoWriterHolds) {
  TempDir temp;
  const fs::path folder = temp.path();
  PipedChild other({TAVIK_FOLDER_LOCK_HOLDER, "--new-file", folder.string(), "other.tmp"});
  ASSERT_EQ(other.read_line(), "held");
  Names names;
  std::optional<HeldNewFile> own = create_in(folder, names);
  ASSERT_EQ(::write(own->fd(), "abc", 3), 3);
  testing::write_file(folder / "left.tmp", "partial");
  fs::create_directory(folder / "folder.tmp");
  fs::create_symlink(folder / "left.tmp", folder / "link.tmp");
  ASSERT_EQ(::mkfifo((folder / "pipe.tmp").c_str(), 0600), 0);

  EXPECT_FALSE(remove_unheld_file(folder / "other.tmp"));
  EXPECT_FALSE(remove_unheld_file(own->path()));
  EXPECT_FALSE(remove_unheld_file(folder / "link.tmp"));
  EXPECT_FALSE(remove_unheld_file(folder / "folder.tmp"));
  EXPECT_FALSE(remove_unheld_file(folder / "pipe.tmp"));
  EXPECT_FALSE(remove_unheld_file(folder / "missing.tmp"));
  EXPECT_TRUE(remove_unheld_file(folder / "left.tmp"));
  EXPECT_TRUE(fs::exists(folder / "other.tmp"));
  EXPECT_EQ(testing::read_file(own->path()), "abc");
  EXPECT_FALSE(fs::exists(folder / "left.tmp"));
  EXPECT_TRUE(fs::is_symlink(folder / "link.tmp"));
  EXPECT_TRUE(fs::is_directory(folder / "folder.tmp"));
  EXPECT_TRUE(fs::is_fifo(folder / "pipe.tmp"));

  // Written and closed for writing, it is still held until it goes.
  ASSERT_TRUE(own->finish_writing().ok());
  EXPECT_FALSE(remove_unheld_file(own->path()));
  const fs::path own_path = own->path();
  own.reset();
  EXPECT_TRUE(fs::exists(own_path));
  EXPECT_TRUE(remove_unheld_file(own_path));
  other.close_input();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(remove_unheld_file(folder / "other.tmp"));
}

// On NFS, which grants an exclusive lock only on a descriptor open for
// writing, a sweep still takes what a killed writer left, and still leaves
// what a writer holds.
TEST(HeldNewFile, UnderNfsLockRulesASweepStillRemovesOnlyWhatNoWriterHolds) {
  TempDir temp;
  const fs::path folder = temp.path();
  PipedChild writer(
      testing::under_lock_rules("nfs", {TAVIK_FOLDER_LOCK_HOLDER, "--new-file", folder.string(), "held.tmp"}));
  ASSERT_EQ(writer.read_line(), "held");
  testing::write_file(folder / "left.tmp", "partial");
  const struct {
    const char* name;
    const char* outcome;
  } cases[] = {{"left.tmp", "removed"}, {"held.tmp", "kept"}};
  for (const auto& c : cases) {
    PipedChild sweep(
        testing::under_lock_rules("nfs", {TAVIK_FOLDER_LOCK_HOLDER, "--remove-unheld", (folder / c.name).string()}));
    EXPECT_EQ(sweep.read_line(), c.outcome) << c.name;
    EXPECT_EQ(sweep.wait(), 0);
  }
  EXPECT_FALSE(fs::exists(folder / "left.tmp"));
  EXPECT_TRUE(fs::exists(folder / "held.tmp"));
}

// A sweep that comes between the file's creation and its hold takes that
// file, whether it has removed it already or holds it to remove it: the
// writer then goes on with a new file under the next name, which is held.
TEST(HeldNewFile, AFileTakenBeforeItWasHeldIsLeftForANewOne) {
  const struct {
    const char* when;
    bool sweep_holds_it;
  } cases[] = {{"removed by then", false}, {"held by the sweep then", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    TempDir temp;
    Names names;
    int sweep = -1;
    int sweeps = 0;
    auto before_hold = [&](const fs::path& path) {
      if (sweeps++ > 0) return;
      if (c.sweep_holds_it) {
        sweep = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(sweep, LOCK_EX | LOCK_NB), 0);
      } else {
        EXPECT_TRUE(remove_unheld_file(path));
      }
    };
    HeldNewFile file = create_in(temp.path(), names, before_hold);
    ASSERT_EQ(names.given.size(), 2u);
    EXPECT_EQ(file.path(), temp.path() / names.given[1]);
    if (sweep >= 0) {
      // The sweep goes on to remove the file it holds.
      ::unlink((temp.path() / names.given[0]).c_str());
      ::close(sweep);
    }
    EXPECT_FALSE(remove_unheld_file(file.path()));
    ASSERT_EQ(::write(file.fd(), "x", 1), 1);
    EXPECT_EQ(testing::read_file(file.path()), "x");
    EXPECT_FALSE(fs::exists(temp.path() / names.given[0]));
  }
}

// A name that is taken is never opened.
TEST(HeldNewFile, ATakenNameIsAnError) {
  TempDir temp;
  testing::write_file(temp.path() / "taken.tmp", "kept");
  auto created = HeldNewFile::create(
      temp.path(), [] { return std::string("taken.tmp"); }, 0644);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), EEXIST);
  EXPECT_EQ(testing::read_file(temp.path() / "taken.tmp"), "kept");
}

}  // namespace
}  // namespace tavik::platform
