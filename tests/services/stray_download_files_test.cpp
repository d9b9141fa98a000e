#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "services/stray_download_files.hpp"
#include "support/piped_child.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using tavik::testing::TempDir;
using tavik::testing::write_file;

namespace {

constexpr const char* kUuid = "0b9a6e4c-2f0e-4d57-9a51-8a4b0e9c1d2f";

TEST(StrayDownloadFiles, NamesOfOurOwnTemporaryFilesOnly) {
  const std::string uuid = kUuid;
  struct Case {
    std::string name;
    bool ours;
  };
  const Case cases[] = {
      {".3f2a9c." + uuid + ".tmp", true},
      {".ab." + uuid + ".tmp", true},          // a short job id
      {".." + uuid + ".tmp", true},            // an empty job id
      {".中文字符ab." + uuid + ".tmp", true},  // six characters, not bytes
      {".3f2a9c1." + uuid + ".tmp", false},    // seven characters
      {".3f-2a9." + uuid + ".tmp", false},     // a hyphen is never part of a short id
      {"." + uuid + ".tmp", false},            // an imported image's temporary file
      {".3f2a9c.0B9A6E4C-2F0E-4D57-9A51-8A4B0E9C1D2F.tmp", false},
      {".3f2a9c." + uuid.substr(1) + ".tmp", false},
      {".3f2a9c." + uuid + ".tmp.png", false},
      {".3f2a9c." + uuid, false},
      {"3f2a9c." + uuid + ".tmp", false},
      {".3f2a9c_" + uuid + ".tmp", false},
      {".notes.tmp", false},
      {"image-to-image-20250101-000000-3f2a9c.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(services::is_download_temp_name(c.name), c.ours) << c.name;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Only the files named like a download's temporary file go, and only from
// the two output folders themselves.
TEST(StrayDownloadFiles, RemovesOnlyTemporaryDownloadFilesOfTheTwoFolders) {
  TempDir temp;
  const auto root = temp.path() / "out";
  const std::string ours = std::string(".3f2a9c.") + kUuid + ".tmp";
  for (const char* folder : {"images", "videos", "other", "images/deeper"}) {
    std::filesystem::create_directories(root / folder);
    write_file(root / folder / ours, "partial");
    write_file(root / folder / "kept.png", "kept");
  }
  write_file(root / ours, "partial");
  const std::string folder_named_like_ours = std::string(".abcdef.") + kUuid + ".tmp";
  std::filesystem::create_directory(root / "images" / folder_named_like_ours);
  const std::string link_named_like_ours = std::string(".123456.") + kUuid + ".tmp";
  std::filesystem::create_symlink(root / "other" / "kept.png", root / "videos" / link_named_like_ours);

  services::remove_stray_download_files(root);

  EXPECT_EQ(names_in(root / "images"), (std::set<std::string>{"kept.png", "deeper", folder_named_like_ours}));
  EXPECT_EQ(names_in(root / "videos"), (std::set<std::string>{"kept.png", link_named_like_ours}));
  EXPECT_EQ(names_in(root / "other"), (std::set<std::string>{"kept.png", ours}));
  EXPECT_EQ(names_in(root / "images" / "deeper"), (std::set<std::string>{"kept.png", ours}));
  EXPECT_TRUE(std::filesystem::exists(root / ours));
}

// Two data folders may share one output folder: a download that another
// program is writing holds its temporary file, and a start-up sweep leaves
// it. What its writer left when it ended goes.
TEST(StrayDownloadFiles, ATemporaryFileThatAnotherProgramHoldsStays) {
  TempDir temp;
  const auto root = temp.path() / "out";
  std::filesystem::create_directories(root / "images");
  std::filesystem::create_directories(root / "videos");
  const std::string in_flight = std::string(".3f2a9c.") + kUuid + ".tmp";
  const std::string left = std::string(".123456.") + kUuid + ".tmp";
  tavik::testing::PipedChild writer({TAVIK_FOLDER_LOCK_HOLDER, "--new-file", (root / "videos").string(), in_flight});
  ASSERT_EQ(writer.read_line(), "held");
  write_file(root / "images" / left, "partial");

  services::remove_stray_download_files(root);
  EXPECT_EQ(names_in(root / "videos"), (std::set<std::string>{in_flight}));
  EXPECT_EQ(names_in(root / "images"), (std::set<std::string>{}));

  writer.kill();
  services::remove_stray_download_files(root);
  EXPECT_EQ(names_in(root / "videos"), (std::set<std::string>{}));
}

// Missing folders are no error.
TEST(StrayDownloadFiles, MissingFoldersAreLeftAlone) {
  TempDir temp;
  services::remove_stray_download_files(temp.path() / "nowhere");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "nowhere"));
}

}  // namespace
