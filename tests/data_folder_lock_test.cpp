#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data_folder_lock.hpp"
#include "support/file_mode.hpp"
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

TEST(DataFolderLock, AFolderThatAnotherProgramHoldsIsTakenByAnother) {
  TempDir temp;
  PipedChild holder({TAVIK_FOLDER_LOCK_HOLDER, temp.path().string(), "tavik.lock"});
  ASSERT_EQ(holder.read_line(), "held");
  DataFolderClaim claim = claim_data_folder(temp.path(), kNoWait);
  EXPECT_TRUE(claim.taken_by_another);
  EXPECT_FALSE(claim.lock.has_value());
  EXPECT_EQ(claim.unlocked_reason, "");
}

// Start-up goes on without the lock; set-up then reports the folder's fault.
TEST(DataFolderLock, AFolderThatCannotBeMadeOrLockedIsNotTakenByAnother) {
  TempDir temp;
  testing::write_file(temp.path() / "a file", "");
  const Result<std::filesystem::path, std::string> cases[] = {
      make_err(std::string("the user's data folder could not be determined")),
      temp.path() / "a file",
      temp.path() / "a file" / "com.tavik.oculo",
  };
  for (const auto& folder : cases) {
    DataFolderClaim claim = claim_data_folder(folder, kNoWait);
    EXPECT_FALSE(claim.taken_by_another);
    EXPECT_FALSE(claim.lock.has_value());
    EXPECT_NE(claim.unlocked_reason, "");
  }
  EXPECT_EQ(testing::read_file(temp.path() / "a file"), "");
}

}  // namespace
}  // namespace tavik
