#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "data_folder_lock.hpp"
#include "support/file_mode.hpp"
#include "support/folder_moves.hpp"
#include "support/piped_child.hpp"
#include "support/temp_dir.hpp"

namespace tavik {
namespace {

using testing::PipedChild;
using testing::TempDir;

constexpr std::chrono::milliseconds kNoWait{0};

TEST(DataFolderLock, AFirstStartMakesThePrivateFolderAndHoldsItsLock) {
  TempDir temp;
  const std::filesystem::path folder = temp.path() / "data" / "com.tavik.oculo";
  DataFolderClaim claim = claim_data_folder(folder, kNoWait);
  ASSERT_TRUE(claim.lock.has_value()) << claim.unlocked_reason;
  EXPECT_FALSE(claim.taken_by_another);
  EXPECT_EQ(testing::file_mode(folder), 0700u);
  // Exactly the lock file: nothing else is read or written here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "tavik.lock"));

  // Another program, by the same file name.
  PipedChild other({TAVIK_FOLDER_LOCK_HOLDER, folder.string(), "tavik.lock"});
  EXPECT_EQ(other.read_line(), "busy");
  EXPECT_EQ(other.wait(), 0);
}

// The claim pins the folder it locked: once the name leads elsewhere, every
// use of it is refused with the text that says so.
TEST(DataFolderLock, TheClaimPinsTheFolderItHolds) {
  for (const auto& move : testing::folder_moves()) {
    SCOPED_TRACE(move.what);
    TempDir temp;
    const std::filesystem::path folder = temp.path() / "com.tavik.oculo";
    DataFolderClaim claim = claim_data_folder(folder, kNoWait);
    ASSERT_TRUE(claim.lock.has_value()) << claim.unlocked_reason;
    EXPECT_TRUE(claim.pin.check().ok());
    move.apply(folder, temp.path() / "moved");
    auto refused = claim.pin.check();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kDataFolderMovedText);
  }
}

TEST(DataFolderLock, AFolderThatAnotherProgramHoldsIsTakenByAnother) {
  TempDir temp;
  PipedChild holder({TAVIK_FOLDER_LOCK_HOLDER, temp.path().string(), "tavik.lock"});
  ASSERT_EQ(holder.read_line(), "held");
  DataFolderClaim claim = claim_data_folder(temp.path(), kNoWait);
  EXPECT_TRUE(claim.taken_by_another);
  EXPECT_FALSE(claim.lock.has_value());
  EXPECT_EQ(claim.unlocked_reason, "");
}

// A folder that cannot be determined or made is not locked, and the claim
// gives the text set-up gives for that fault, which the start ends with.
TEST(DataFolderLock, AFolderThatCannotBeMadeGivesSetUpsText) {
  TempDir temp;
  testing::write_file(temp.path() / "a file", "");
  const struct {
    Result<std::filesystem::path, std::string> folder;
    std::string fault;
  } cases[] = {
      {make_err(std::string("the user's data folder could not be determined")),
       "获取数据库目录失败: the user's data folder could not be determined"},
      {temp.path() / "a file", "创建数据库目录失败: File exists (os error 17)"},
      {temp.path() / "a file" / "com.tavik.oculo", "创建数据库目录失败: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    DataFolderClaim claim = claim_data_folder(c.folder, kNoWait);
    EXPECT_FALSE(claim.taken_by_another);
    EXPECT_FALSE(claim.lock.has_value());
    EXPECT_NE(claim.unlocked_reason, "");
    EXPECT_EQ(claim.folder_fault, c.fault);
  }
  EXPECT_EQ(testing::read_file(temp.path() / "a file"), "");
}

// Whatever is put at the lock file's name, the first start holds the folder
// and a second finds it taken.
TEST(DataFolderLock, ALockFileThatIsNoFileStillLeavesOneProgramPerFolder) {
  const struct {
    const char* what;
    void (*put)(const std::filesystem::path& at);
  } cases[] = {
      {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
      {"a named pipe", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a link", [](const std::filesystem::path& at) { std::filesystem::create_symlink(at.parent_path() / "x", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    c.put(temp.path() / "tavik.lock");
    DataFolderClaim first = claim_data_folder(temp.path(), kNoWait);
    ASSERT_TRUE(first.lock.has_value()) << first.unlocked_reason;
    EXPECT_FALSE(first.folder_fault.has_value());
    DataFolderClaim second = claim_data_folder(temp.path(), kNoWait);
    EXPECT_TRUE(second.taken_by_another);
    EXPECT_FALSE(second.lock.has_value());
    PipedChild other({TAVIK_FOLDER_LOCK_HOLDER, temp.path().string(), "tavik.lock"});
    EXPECT_EQ(other.read_line(), "busy");
    EXPECT_EQ(other.wait(), 0);
  }
}

// An earlier build locks only the lock file: a start beside it finds the
// folder taken, and a restarted one waits for it.
TEST(DataFolderLock, AnEarlierBuildHoldingTheLockFileHoldsTheFolder) {
  TempDir temp;
  PipedChild earlier({TAVIK_FOLDER_LOCK_HOLDER, "--file", (temp.path() / "tavik.lock").string()});
  ASSERT_EQ(earlier.read_line(), "held");
  DataFolderClaim claim = claim_data_folder(temp.path(), kNoWait);
  EXPECT_TRUE(claim.taken_by_another);
  EXPECT_FALSE(claim.lock.has_value());
  earlier.kill();
  EXPECT_TRUE(claim_data_folder(temp.path(), kNoWait).lock.has_value());
}

}  // namespace
}  // namespace tavik
