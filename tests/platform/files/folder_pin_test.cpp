/*
 * Tests FolderPin, which records a folder's identity when pinned and later judges whether the
 * folder's name still leads to that folder. check() and open() answer alike, and a copy of a pin
 * answers as the pin does. A pin built with a hook lets the test change the name while open()
 * runs. Whatever open() returns then still refers to the pinned folder, wherever its name now
 * points.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/files/folder_pin.hpp"
#include "support/folder_moves.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Every refusal must carry exactly this text, which is how the test tells a refusal apart from a
// system error such as a missing path.
constexpr const char* kRefusal = "the folder is gone";

// Whatever becomes of the name, the pin holds exactly while the name leads
// to the folder it pinned, and checking it makes nothing.
TEST(FolderPin, HoldsWhileItsNameLeadsToThePinnedFolder) {
  // Each case changes the folder's name after it is pinned and records two things: whether the pin
  // should still hold, and whether anything should be left at the name.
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
         // A link back under the old name still leads to the very same folder, so the pin holds
         // even though the name is now a link.
         fs::rename(folder, elsewhere);
         fs::create_directory_symlink(elsewhere, folder);
       },
       true, true},
      {"swapped with a link to another folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         // After the swap, the name is a link to a different folder, so its identity no longer
         // matches and the pin must refuse.
         fs::create_directory(elsewhere);
         const fs::path link = folder.parent_path() / "link";
         fs::create_directory_symlink(elsewhere, link);
         testing::exchange_names(folder, link);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path folder = temp.path() / "data";
    const fs::path elsewhere = temp.path() / "moved";
    fs::create_directory(folder);
    const FolderPin pin = testing::pin_folder_now(folder, kRefusal);
    // The copy is taken before the change so that both pins are checked against the same change.
    const FolderPin copy = pin;
    c.change(folder, elsewhere);
    for (const FolderPin* checked : {&pin, &copy}) {
      auto held = checked->check();
      EXPECT_EQ(held.ok(), c.holds);
      if (!held) {
        EXPECT_EQ(held.error(), kRefusal);
      }
      // The open answers as the check does, and confirms what it opened.
      auto opened = checked->open(folder);
      EXPECT_EQ(opened.ok(), c.holds);
      if (!opened) {
        EXPECT_EQ(opened.error(), kRefusal);
      }
    }
    // For the renamed and removed cases this must be false, which shows that check() and open()
    // created nothing at the name.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), c.name_taken);
  }
}

// A default pin has no folder to compare against. Its open() therefore passes or fails only as the
// plain open of the path does, with the system's text.
TEST(FolderPin, ADefaultPinPinsNothing) {
  EXPECT_TRUE(FolderPin().check().ok());
  EXPECT_FALSE(FolderPin().pins_a_folder());
  TempDir temp;
  EXPECT_TRUE(FolderPin().open(temp.path()).ok());
  EXPECT_EQ(FolderPin().open(temp.path() / "missing").error(), "No such file or directory (os error 2)");
}

// What is made through the opened folder stays in it when the name is
// swapped with a link to another folder right after the open passed.
TEST(FolderPin, WhatIsMadeThroughTheOpenFolderStaysInIt) {
  TempDir temp;
  const fs::path folder = temp.path() / "data";
  const fs::path other = temp.path() / "other";
  const fs::path link = temp.path() / "link";
  fs::create_directory(folder);
  fs::create_directory(other);
  fs::create_directory_symlink(other, link);
  bool swapped = false;
  const FolderPin pinned = testing::pin_folder_now(folder, kRefusal);
  // The identity comes from a descriptor actually opened, so the second pin identifies the same
  // folder as the first.
  auto identity = identity_of_open(pinned.open(folder).value().fd());
  // The hook runs within open(), as the next assertion checks. std::exchange makes sure the swap
  // happens only on the first call.
  const FolderPin pin(folder, identity.value(), kRefusal, [&] {
    if (!std::exchange(swapped, true)) testing::exchange_names(folder, link);
  });
  auto opened = pin.open(folder);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(swapped);
  // openat works relative to the descriptor, so the file lands in the pinned folder, which now
  // goes by the link's name.
  const int fd = ::openat(opened.value().fd(), "made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(link / "made")) << "the pinned folder now has the link's name";
  EXPECT_FALSE(fs::exists(other / "made"));
  // Once the name has been swapped, it leads elsewhere, so a fresh check refuses.
  EXPECT_EQ(pin.check().error(), kRefusal);
}

}  // namespace
}  // namespace tavik::platform
