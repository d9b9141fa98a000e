#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files/folder_pin.hpp"
#include "support/folder_moves.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kRefusal = "the folder is gone";

// Whatever becomes of the name, the pin holds exactly while the name leads
// to the folder it pinned, and checking it makes nothing.
TEST(FolderPin, HoldsWhileItsNameLeadsToThePinnedFolder) {
  const struct {
    const char* what;
    void (*change)(const fs::path& folder, const fs::path& elsewhere);
    bool holds;
    bool name_taken;  // something is at the folder's name afterwards
  } cases[] = {
      {"left alone", [](const fs::path&, const fs::path&) {}, true, true},
      {"renamed", [](const fs::path& folder, const fs::path& elsewhere) { fs::rename(folder, elsewhere); }, false,
       false},
      {"removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, false, false},
      {"replaced by another folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::rename(folder, elsewhere);
         fs::create_directory(folder);
       },
       false, true},
      {"replaced by a file",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::rename(folder, elsewhere);
         testing::write_file(folder, "");
       },
       false, true},
      {"moved and linked back under its name",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::rename(folder, elsewhere);
         fs::create_directory_symlink(elsewhere, folder);
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path folder = temp.path() / "data";
    const fs::path elsewhere = temp.path() / "moved";
    fs::create_directory(folder);
    const FolderPin pin = testing::pin_folder_now(folder, kRefusal);
    const FolderPin copy = pin;
    c.change(folder, elsewhere);
    for (const FolderPin* checked : {&pin, &copy}) {
      auto held = checked->check();
      EXPECT_EQ(held.ok(), c.holds);
      if (!held) {
        EXPECT_EQ(held.error(), kRefusal);
      }
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), c.name_taken);
  }
}

TEST(FolderPin, ADefaultPinPinsNothing) { EXPECT_TRUE(FolderPin().check().ok()); }

}  // namespace
}  // namespace tavik::platform
