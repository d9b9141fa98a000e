#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/file_sync.hpp"
#include "platform/files/held_file.hpp"
#include "platform/files/no_replace_move.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

fs::path descriptor_target(int descriptor) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
}

HeldNewFile new_file_in(const fs::path& folder, const std::string& content) {
  auto created = HeldNewFile::create(
      folder, [] { return std::string(".new.tmp"); }, 0644);
  EXPECT_TRUE(created);
  EXPECT_EQ(::write(created->fd(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  return std::move(created).value();
}

// The data is synced through the descriptor written through, while it is
// still open; a sync that fails is the answer, and the descriptor is closed
// all the same. A file system without sync (EINVAL) is no failure.
TEST(FileSync, FinishingANewFileSyncsItsDataFirst) {
  struct Case {
    int answer;
    bool ok;
  };
  for (const Case& c : {Case{0, true}, Case{EIO, false}, Case{ENOSPC, false}, Case{EINVAL, true}}) {
    SCOPED_TRACE(c.answer);
    TempDir temp;
    HeldNewFile file = new_file_in(temp.path(), "bytes");
    std::vector<fs::path> synced;
    FileSync sync;
    sync.data = [&](int descriptor) {
      synced.push_back(descriptor_target(descriptor));
      return c.answer;
    };
    auto finished = file.finish_writing(sync);
    ASSERT_EQ(finished.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(finished.error(), c.answer);
    }
    EXPECT_EQ(synced, std::vector<fs::path>{fs::canonical(file.path())});
    EXPECT_EQ(file.fd(), -1);
  }
}

// The folder is synced once the file has its new name, and only then is the
// placement done; a folder that cannot be synced keeps no new name, and the
// file is back under its old one for its writer to remove.
TEST(FileSync, PlacingSyncsTheFolderAfterTheMoveAndUndoesTheMoveWhenItFails) {
  for (int answer : {0, EIO}) {
    SCOPED_TRACE(answer);
    TempDir temp;
    const fs::path from = temp.path() / ".new.tmp";
    const fs::path to = temp.path() / "placed.png";
    testing::write_file(from, "bytes");
    std::vector<std::string> seen;
    FileSync sync;
    sync.folder = [&](int descriptor) {
      seen.push_back(descriptor_target(descriptor).string() + (fs::exists(to) ? " with" : " without") +
                     (fs::exists(from) ? " old name" : " new name only"));
      return answer;
    };
    auto placed = place_without_replacing(from, to, sync);
    EXPECT_EQ(seen, std::vector<std::string>{fs::canonical(temp.path()).string() + " with new name only"});
    if (answer == 0) {
      ASSERT_TRUE(placed);
      EXPECT_EQ(testing::read_file(to), "bytes");
      EXPECT_FALSE(fs::exists(from));
    } else {
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error(), answer);
      EXPECT_FALSE(fs::exists(to));
      EXPECT_EQ(testing::read_file(from), "bytes");
    }
  }
}

// A name that is taken stays as it is, and nothing is synced for it.
TEST(FileSync, PlacingUnderATakenNameSyncsNothing) {
  TempDir temp;
  testing::write_file(temp.path() / "a", "new");
  testing::write_file(temp.path() / "b", "kept");
  int calls = 0;
  FileSync sync;
  sync.folder = [&](int) { return ++calls, 0; };
  auto placed = place_without_replacing(temp.path() / "a", temp.path() / "b", sync);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), EEXIST);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(testing::read_file(temp.path() / "b"), "kept");
}

// The system's own calls, on a real folder, and on one that has gone.
TEST(FileSync, TheSystemsCallsSyncARealFileAndFolder) {
  TempDir temp;
  HeldNewFile file = new_file_in(temp.path(), "bytes");
  ASSERT_TRUE(file.finish_writing());
  ASSERT_TRUE(place_without_replacing(file.path(), temp.path() / "placed"));
  EXPECT_EQ(testing::read_file(temp.path() / "placed"), "bytes");
  auto gone = FileSync{}.sync_folder(temp.path() / "missing");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), ENOENT);
}

}  // namespace
}  // namespace tavik::platform
