#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app_setup.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/stray_import_files.hpp"
#include "support/piped_child.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using tavik::testing::TempDir;
using tavik::testing::write_file;

namespace {

constexpr const char* kImportUuid = "0b9a6e4c-2f0e-4d57-9a51-8a4b0e9c1d2f";

TEST(StrayImportFiles, NamesOfOurOwnTemporaryCopiesOnly) {
  const std::string uuid = kImportUuid;
  struct Case {
    std::string name;
    bool ours;
  };
  const Case cases[] = {
      {"." + uuid + ".tmp", true},
      {".0B9A6E4C-2F0E-4D57-9A51-8A4B0E9C1D2F.tmp", false},
      {uuid + ".tmp", false},
      {"." + uuid + ".tmp.png", false},
      {"." + uuid + ".TMP", false},
      {"." + uuid, false},
      {".." + uuid + ".tmp", false},
      {".3f2a9c." + uuid + ".tmp", false},  // a download's temporary file
      {"." + uuid.substr(1) + ".tmp", false},
      {"." + uuid + "0.tmp", false},
      {".notes.tmp", false},
      {"20250101-000000-0b9a6e4c.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(services::is_import_temp_name(c.name), c.ours) << c.name;
  const std::string fresh = services::new_import_temp_name();
  EXPECT_TRUE(services::is_import_temp_name(fresh)) << fresh;
  EXPECT_NE(fresh, services::new_import_temp_name());
}

std::set<std::string> import_names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Set-up removes the copies that killed imports left in the input folder,
// and nothing else: not the user's files, not a folder or a link that
// carries the name, not a copy in a deeper folder or elsewhere in the data
// folder.
TEST(StrayImportFiles, SetUpRemovesOnlyLeftCopiesFromTheInputFolder) {
  TempDir temp;
  const auto app_dir = temp.path() / "app";
  const auto input = app_dir / "input" / "images";
  const std::string ours = std::string(".") + kImportUuid + ".tmp";
  const std::string second = ".5e3c1d2b-7a4f-4e1a-8c9d-0f1e2d3c4b5a.tmp";
  std::filesystem::create_directories(input / "sub");
  write_file(input / ours, "partial");
  write_file(input / second, "partial");
  write_file(input / "20250101-000000-0b9a6e4c.png", "kept");
  write_file(input / ".0B9A6E4C-2F0E-4D57-9A51-8A4B0E9C1D2F.tmp", "user");
  write_file(input / (std::string(kImportUuid) + ".tmp"), "user");
  write_file(input / "sub" / ours, "deeper");
  write_file(app_dir / ours, "elsewhere");
  const std::string folder_named_like_ours = ".1a2b3c4d-1a2b-4c3d-8e9f-0a1b2c3d4e5f.tmp";
  std::filesystem::create_directory(input / folder_named_like_ours);
  const std::string link_named_like_ours = ".9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a.tmp";
  std::filesystem::create_symlink(input / "20250101-000000-0b9a6e4c.png", input / link_named_like_ours);

  platform::Runtime runtime{1};
  platform::AppHandle app{app_dir, runtime, nullptr};
  ASSERT_TRUE(setup_app(app).ok());

  EXPECT_EQ(
      import_names_in(input),
      (std::set<std::string>{"20250101-000000-0b9a6e4c.png", ".0B9A6E4C-2F0E-4D57-9A51-8A4B0E9C1D2F.tmp",
                             std::string(kImportUuid) + ".tmp", "sub", folder_named_like_ours, link_named_like_ours}));
  EXPECT_EQ(import_names_in(input / "sub"), (std::set<std::string>{ours}));
  EXPECT_TRUE(std::filesystem::exists(app_dir / ours));
}

// A copy that an import is still writing is held by it, and stays.
TEST(StrayImportFiles, ACopyThatItsWriterHoldsStays) {
  TempDir temp;
  const std::string in_flight = std::string(".") + kImportUuid + ".tmp";
  const std::string left = ".5e3c1d2b-7a4f-4e1a-8c9d-0f1e2d3c4b5a.tmp";
  tavik::testing::PipedChild writer({TAVIK_FOLDER_LOCK_HOLDER, "--new-file", temp.path().string(), in_flight});
  ASSERT_EQ(writer.read_line(), "held");
  write_file(temp.path() / left, "partial");

  services::remove_stray_import_files(temp.path());
  EXPECT_EQ(import_names_in(temp.path()), (std::set<std::string>{in_flight}));

  writer.kill();
  services::remove_stray_import_files(temp.path());
  EXPECT_EQ(import_names_in(temp.path()), (std::set<std::string>{}));
}

// Before the first import there is no input folder, and none is made.
TEST(StrayImportFiles, AMissingFolderIsLeftAlone) {
  TempDir temp;
  services::remove_stray_import_files(temp.path() / "nowhere");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "nowhere"));
}

}  // namespace
