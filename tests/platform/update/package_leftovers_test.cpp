// The clean-up at start of update packages that a killed download left
// behind: it removes exactly those and leaves everything else in the folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/update/package_file.hpp"
#include "platform/update/package_leftovers.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::platform::update::is_package_file_name;
using tavik::platform::update::PackageFile;
using tavik::platform::update::remove_package_leftovers;
using tavik::testing::TempDir;
using tavik::testing::write_file;

TEST(PackageLeftovers, NamesOnlyThePackagePatternOfThisProgram) {
  struct Case {
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {".tavik-oculo.update-Ab12Cd", true},   {".tavik-oculo.update-zzzzzz", true},
      {".tavik-oculo.update-Ab12C", false},                                             // one letter short
      {".tavik-oculo.update-Ab12Cde", false},                                           // one letter more
      {".tavik-oculo.update-Ab12C.", false},                                            // not a letter or digit
      {".tavik-oculo.update-Ab/2Cd", false},  {"tavik-oculo.update-Ab12Cd", false},     // not hidden
      {".tavik-oculo.updates-Ab12C", false},  {".other-program.update-Ab12Cd", false},  // another program's
      {".tavik-oculo2.update-Ab12Cd", false}, {".tavik-oculo", false},
      {".tavik-oculo.update-", false},        {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_package_file_name(c.name, "tavik-oculo"), c.matches) << c.name;
  EXPECT_FALSE(is_package_file_name("..update-Ab12Cd", ""));
}

TEST(PackageLeftovers, RemovesStalePackagesBesideTheProgramAndNothingElse) {
  TempDir dir;
  const fs::path program = dir.path() / "tavik-oculo";
  write_file(program, "program");
  const fs::path stale = dir.path() / ".tavik-oculo.update-Ab12Cd";
  const fs::path second_stale = dir.path() / ".tavik-oculo.update-000000";
  write_file(stale, std::string(4096, 'p'));
  write_file(second_stale, "p");
  const char* kept_names[] = {".unrelated", ".tavik-oculo.update-notes", ".other.update-Ab12Cd",
                              "tavik-oculo.update-Ab12Cd"};
  for (const char* name : kept_names) write_file(dir.path() / name, "keep");
  // A folder and a link of the pattern, and the file the link points to.
  fs::create_directory(dir.path() / ".tavik-oculo.update-Folder");
  const fs::path target = dir.path() / "target";
  write_file(target, "target");
  fs::create_symlink(target, dir.path() / ".tavik-oculo.update-Linked");

  EXPECT_EQ(remove_package_leftovers(program), 2u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(second_stale));
  EXPECT_TRUE(fs::exists(program));
  for (const char* name : kept_names) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".tavik-oculo.update-Folder"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".tavik-oculo.update-Linked"));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(remove_package_leftovers(program), 0u);
}

TEST(PackageLeftovers, LeavesAPackageThatARunningDownloadHolds) {
  TempDir dir;
  const fs::path program = dir.path() / "tavik-oculo";
  write_file(program, "program");
  auto downloading = PackageFile::create_beside(program);
  ASSERT_TRUE(downloading.ok()) << downloading.error();
  ASSERT_TRUE(downloading->append("part of a package").ok());

  EXPECT_EQ(remove_package_leftovers(program), 0u);
  EXPECT_TRUE(fs::exists(downloading->path()));
  // The download then completes as if nothing had looked.
  ASSERT_TRUE(downloading->install_over(program).ok());
  EXPECT_EQ(tavik::testing::read_file(program), "part of a package");
}

TEST(PackageLeftovers, LeavesAPackageOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const fs::path program = dir.path() / "tavik-oculo";
  write_file(program, "program");
  const fs::path foreign = dir.path() / ".tavik-oculo.update-Ab12Cd";
  write_file(foreign, "someone else's");
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

  EXPECT_EQ(remove_package_leftovers(program), 0u);
  EXPECT_TRUE(fs::exists(foreign));
}

}  // namespace
