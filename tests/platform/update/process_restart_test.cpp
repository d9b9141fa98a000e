#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/update/process_restart.hpp"
#include "support/polling.hpp"
#include "support/temp_dir.hpp"

namespace tavik::platform::update {
namespace {

// The restarted program may find the folder still held by the program that
// restarted it; the mark tells it to wait, and the rest of the environment
// is the one the program had.
TEST(ProcessRestart, MarksTheNewProgramAsRestartedInTheSameEnvironment) {
  testing::TempDir temp;
  const std::filesystem::path out = temp.path() / "seen";
  const std::string script = "printf '%s|%s' \"${TAVIK_RESTARTED-unset}\" \"$HOME\" > '" + out.string() +
                             ".part' && mv '" + out.string() + ".part' '" + out.string() + "'";
  bool exited = false;
  auto restarted = restart_process(ProcessLaunch{"/bin/sh", {"sh", "-c", script}}, [&] { exited = true; });
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(exited);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(out); }));
  const char* home = std::getenv("HOME");
  EXPECT_EQ(testing::read_file(out), std::string("1|") + (home ? home : ""));
}

// Variables that this process set for itself are decided on afresh by the
// new program, which must not take them for the user's own.
TEST(ProcessRestart, TheNewProgramDoesNotInheritTheDroppedVariables) {
  ASSERT_EQ(::setenv("TAVIK_TEST_OWN", "1", 1), 0);
  ASSERT_EQ(::setenv("TAVIK_TEST_OWN_LONGER", "2", 1), 0);
  testing::TempDir temp;
  const std::filesystem::path out = temp.path() / "seen";
  const std::string script = "printf '%s|%s' \"${TAVIK_TEST_OWN-unset}\" \"${TAVIK_TEST_OWN_LONGER-unset}\" > '" +
                             out.string() + ".part' && mv '" + out.string() + ".part' '" + out.string() + "'";
  auto restarted = restart_process(
      ProcessLaunch{"/bin/sh", {"sh", "-c", script}}, [] {}, std::vector<std::string>{"TAVIK_TEST_OWN"});
  ::unsetenv("TAVIK_TEST_OWN");
  ::unsetenv("TAVIK_TEST_OWN_LONGER");
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(out); }));
  // A variable whose name merely starts with a dropped one stays.
  EXPECT_EQ(testing::read_file(out), "unset|2");
}

TEST(ProcessRestart, TheMarkIsTakenOnce) {
  ASSERT_EQ(::setenv(std::string(kRestartedVariable).c_str(), "1", 1), 0);
  EXPECT_TRUE(take_restart_mark());
  EXPECT_EQ(std::getenv(std::string(kRestartedVariable).c_str()), nullptr);
  EXPECT_FALSE(take_restart_mark());
}

}  // namespace
}  // namespace tavik::platform::update
