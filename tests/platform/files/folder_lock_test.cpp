#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/files/folder_lock.hpp"
#include "support/lock_rules.hpp"
#include "support/piped_child.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform {
namespace {

using testing::PipedChild;
using testing::TempDir;

constexpr const char* kName = "folder.lock";

// Another process that takes the same lock: its first line says how it went.
PipedChild lock_holder(const std::filesystem::path& folder) {
  return PipedChild({TAVIK_FOLDER_LOCK_HOLDER, folder.string(), kName});
}

// The same, on a file system that locks only what is open for writing.
PipedChild nfs_lock_holder(const std::filesystem::path& folder) {
  return PipedChild(testing::under_lock_rules("nfs", {TAVIK_FOLDER_LOCK_HOLDER, folder.string(), kName}));
}

bool taken(const Result<std::optional<FolderLock>, std::string>& attempt) { return attempt && attempt.value(); }
bool busy(const Result<std::optional<FolderLock>, std::string>& attempt) { return attempt && !attempt.value(); }

TEST(FolderLock, RefusesEveryOtherTakerWhileHeldAndIsFreeOnceReleased) {
  TempDir temp;
  {
    auto held = FolderLock::try_take(temp.path(), kName);
    ASSERT_TRUE(taken(held));
    // Another open of the file, in this process or another, is another taker.
    EXPECT_TRUE(busy(FolderLock::try_take(temp.path(), kName)));
    PipedChild other = lock_holder(temp.path());
    EXPECT_EQ(other.read_line(), "busy");
    EXPECT_EQ(other.wait(), 0);
    // Moved, the lock is still held, once.
    FolderLock moved = std::move(held.value().value());
    EXPECT_TRUE(busy(FolderLock::try_take(temp.path(), kName)));
  }
  PipedChild after = lock_holder(temp.path());
  EXPECT_EQ(after.read_line(), "held");
}

// The lock file stays behind when its holder is killed, and must not keep
// the next taker out.
TEST(FolderLock, AHolderKilledWithSigkillLeavesItsFileButNotItsLock) {
  TempDir temp;
  PipedChild holder = lock_holder(temp.path());
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_TRUE(busy(FolderLock::try_take(temp.path(), kName)));
  holder.kill();
  ASSERT_TRUE(std::filesystem::is_regular_file(temp.path() / kName));
  EXPECT_TRUE(taken(FolderLock::try_take(temp.path(), kName)));
}

TEST(FolderLock, ALeftoverFileWithAnyContentDoesNotBlock) {
  TempDir temp;
  testing::write_file(temp.path() / kName, "12345\n");
  EXPECT_TRUE(taken(FolderLock::try_take(temp.path(), kName)));
  EXPECT_EQ(testing::read_file(temp.path() / kName), "12345\n");
}

TEST(FolderLock, ANewLockFileIsOwnerOnly) {
  TempDir temp;
  ASSERT_TRUE(taken(FolderLock::try_take(temp.path(), kName)));
  struct stat st {};
  ASSERT_EQ(::stat((temp.path() / kName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// A program that the holder starts (a restarted program among them) must not
// keep the lock alive after the holder lets go of it.
TEST(FolderLock, ProgramsStartedByTheHolderDoNotHoldIt) {
  TempDir temp;
  auto held = FolderLock::try_take(temp.path(), kName);
  ASSERT_TRUE(taken(held));
  PipedChild started({"/bin/cat"});
  held.value().reset();
  PipedChild other = lock_holder(temp.path());
  EXPECT_EQ(other.read_line(), "held");
  started.close_input();
  EXPECT_EQ(started.wait(), 0);
}

TEST(FolderLock, WaitingTakesTheLockOnceItsHolderHasEnded) {
  TempDir temp;
  PipedChild holder = lock_holder(temp.path());
  ASSERT_EQ(holder.read_line(), "held");
  int pauses = 0;
  FolderLock::Wait wait{std::chrono::milliseconds(10'000), std::chrono::milliseconds(20),
                        [&](std::chrono::milliseconds step) {
                          EXPECT_EQ(step, std::chrono::milliseconds(20));
                          // The holder ends while the taker waits.
                          if (++pauses == 1) holder.kill();
                        }};
  EXPECT_TRUE(taken(FolderLock::take_waiting(temp.path(), kName, wait)));
  EXPECT_EQ(pauses, 1);
}

TEST(FolderLock, WaitingGivesUpAfterItsLimit) {
  TempDir temp;
  PipedChild holder = lock_holder(temp.path());
  ASSERT_EQ(holder.read_line(), "held");
  for (const auto& [limit, expected_pauses] : {std::pair{0, 0}, std::pair{100, 5}, std::pair{110, 6}}) {
    int pauses = 0;
    FolderLock::Wait wait{std::chrono::milliseconds(limit), std::chrono::milliseconds(20),
                          [&](std::chrono::milliseconds) { ++pauses; }};
    EXPECT_TRUE(busy(FolderLock::take_waiting(temp.path(), kName, wait))) << limit;
    EXPECT_EQ(pauses, expected_pauses) << limit;
  }
}

// Nothing put at the lock file's name keeps the folder from being held, or
// lets a second taker in beside the first: the folder itself is locked, and
// what is at the name is left as it is.
TEST(FolderLock, WhateverIsAtTheLockFileNameTheFolderIsHeldOnce) {
  struct Case {
    const char* what;
    void (*put)(const std::filesystem::path& at, const std::filesystem::path& elsewhere);
    std::filesystem::file_type left;
  };
  const Case cases[] = {
      {"a folder", [](const auto& at, const auto&) { std::filesystem::create_directory(at); },
       std::filesystem::file_type::directory},
      {"a named pipe", [](const auto& at, const auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       std::filesystem::file_type::fifo},
      {"a link to a file",
       [](const auto& at, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, at); },
       std::filesystem::file_type::symlink},
      {"a dangling link",
       [](const auto& at, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere / "missing", at); },
       std::filesystem::file_type::symlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const std::filesystem::path folder = temp.path() / "folder";
    std::filesystem::create_directory(folder);
    testing::write_file(temp.path() / "elsewhere", "");
    c.put(folder / kName, temp.path() / "elsewhere");
    {
      auto held = FolderLock::try_take(folder, kName);
      ASSERT_TRUE(taken(held)) << (held ? "" : held.error());
      EXPECT_TRUE(busy(FolderLock::try_take(folder, kName)));
      PipedChild other = lock_holder(folder);
      EXPECT_EQ(other.read_line(), "busy");
      EXPECT_EQ(other.wait(), 0);
    }
    EXPECT_EQ(std::filesystem::symlink_status(folder / kName).type(), c.left);
    EXPECT_EQ(testing::read_file(temp.path() / "elsewhere"), "");
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing"));
    EXPECT_TRUE(taken(FolderLock::try_take(folder, kName)));
  }
}

// A holder that locks only the lock file, as earlier builds did, keeps a
// taker out, and is kept out by one.
TEST(FolderLock, AHolderOfTheLockFileAloneKeepsOutAndIsKeptOut) {
  TempDir temp;
  const std::string file = (temp.path() / kName).string();
  {
    PipedChild earlier({TAVIK_FOLDER_LOCK_HOLDER, "--file", file});
    ASSERT_EQ(earlier.read_line(), "held");
    EXPECT_TRUE(busy(FolderLock::try_take(temp.path(), kName)));
    // And it is not left holding the folder meanwhile.
    earlier.kill();
    EXPECT_TRUE(taken(FolderLock::try_take(temp.path(), kName)));
  }
  auto held = FolderLock::try_take(temp.path(), kName);
  ASSERT_TRUE(taken(held));
  PipedChild earlier({TAVIK_FOLDER_LOCK_HOLDER, "--file", file});
  EXPECT_EQ(earlier.read_line(), "busy");
  EXPECT_EQ(earlier.wait(), 0);
}

// Two ways to the same folder are one folder.
TEST(FolderLock, AFolderReachedThroughALinkIsTheSameFolder) {
  TempDir temp;
  std::filesystem::create_directory(temp.path() / "real");
  std::filesystem::create_directory_symlink(temp.path() / "real", temp.path() / "linked");
  auto held = FolderLock::try_take(temp.path() / "real", kName);
  ASSERT_TRUE(taken(held));
  EXPECT_TRUE(busy(FolderLock::try_take(temp.path() / "linked", kName)));
}

// Where a folder cannot be locked (NFS locks only what is open for writing,
// and a folder never is), the lock file alone holds it: every taker there
// goes the same way, and one that can lock the folder still meets the file.
TEST(FolderLock, WhereFoldersCannotBeLockedTheLockFileHoldsThem) {
  TempDir temp;
  {
    PipedChild first = nfs_lock_holder(temp.path());
    ASSERT_EQ(first.read_line(), "held");
    PipedChild second = nfs_lock_holder(temp.path());
    EXPECT_EQ(second.read_line(), "busy");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(busy(FolderLock::try_take(temp.path(), kName)));
    first.kill();
  }
  {
    auto held = FolderLock::try_take(temp.path(), kName);
    ASSERT_TRUE(taken(held));
    PipedChild other = nfs_lock_holder(temp.path());
    EXPECT_EQ(other.read_line(), "busy");
    EXPECT_EQ(other.wait(), 0);
  }
  PipedChild after = nfs_lock_holder(temp.path());
  EXPECT_EQ(after.read_line(), "held");
}

// There, without a regular file at the lock file's name nothing can hold
// the folder, and on a file system without any locks nothing can either:
// an error, never a lock that keeps nobody out.
TEST(FolderLock, WhereNothingCanBeLockedTakingIsAnError) {
  const struct {
    const char* rules;
    bool folder_at_lock_file_name;
    std::string error;
  } cases[] = {
      {"nfs", true, "error Bad file descriptor (os error 9)"},
      {"none", false, "error No locks available (os error 37)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    TempDir temp;
    if (c.folder_at_lock_file_name) std::filesystem::create_directory(temp.path() / kName);
    PipedChild taker(testing::under_lock_rules(c.rules, {TAVIK_FOLDER_LOCK_HOLDER, temp.path().string(), kName}));
    EXPECT_EQ(taker.read_line(), c.error);
    EXPECT_EQ(taker.wait(), 1);
  }
}

// What cannot be locked is an error with the system's text, at once; nothing
// is made.
TEST(FolderLock, WhatCannotHoldALockIsAnError) {
  TempDir temp;
  testing::write_file(temp.path() / "a file", "");
  const struct {
    std::filesystem::path folder;
    std::string error;
  } cases[] = {
      {temp.path() / "missing", "No such file or directory (os error 2)"},
      {temp.path() / "a file", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto attempt = FolderLock::try_take(c.folder, kName);
    ASSERT_FALSE(attempt.ok()) << c.folder;
    EXPECT_EQ(attempt.error(), c.error) << c.folder;
  }
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing"));
  EXPECT_EQ(testing::read_file(temp.path() / "a file"), "");
}

}  // namespace
}  // namespace tavik::platform
