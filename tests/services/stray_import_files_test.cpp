#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "app_setup.hpp"
#include "commands/asset_commands.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/stray_import_files.hpp"
#include "support/fake_tavik_service.hpp"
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

// Who an ordinary start runs as: "nobody" when the tests run as root, else
// the tests' own user, who is no more privileged than that.
struct StartingUser {
  uid_t uid = 0;
  gid_t gid = 0;
  bool drop = false;
};

StartingUser ordinary_user() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid(), false};
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return {65534, 65534, true};
  return {nobody->pw_uid, nobody->pw_gid, true};
}

// Runs `work` in a child process as `user`, and answers how the child ended
// (a waitpid status). A child that cannot give up root's rights exits 90.
int run_in_child_as(const StartingUser& user, const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (user.drop && (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                      ::setresuid(user.uid, user.uid, user.uid) != 0)) {
      std::_Exit(90);
    }
    std::_Exit(work());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void give_tree_to(const std::filesystem::path& top, const StartingUser& user) {
  ASSERT_EQ(::chown(top.c_str(), user.uid, user.gid), 0) << top;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
  }
}

// An import of a picture cut off by the end of the program (here: by the
// file-size limit's signal in the middle of its copy) leaves its copy in the
// input folder; the next start by the same user sweeps it, whatever mode the
// picture had. A sweep opens a candidate for writing, which an ordinary user
// cannot do to a file without its owner's write permission.
TEST(StrayImportFiles, TheCopyOfAKilledImportIsSweptByTheNextStartWhateverThePicturesMode) {
  struct Case {
    const char* what;
    mode_t picture_mode;
    bool ordinary_user;
  };
  const Case cases[] = {
      {"a picture its owner may write, an ordinary user", 0644, true},
      {"a read-only picture, an ordinary user", 0444, true},
      {"a picture only its owner may read, an ordinary user", 0400, true},
      {"a read-only picture, the tests' own user (root as a rule)", 0444, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StartingUser user = c.ordinary_user ? ordinary_user() : StartingUser{::geteuid(), ::getegid(), false};
    TempDir temp;
    const auto data = temp.path() / "data";
    const auto app_dir = data / "app";
    const auto picture = data / "picture.png";
    std::filesystem::create_directories(app_dir);
    write_file(picture, tavik::testing::fake_png_bytes());
    ASSERT_EQ(::chmod(picture.c_str(), c.picture_mode), 0);
    if (user.drop) give_tree_to(data, user);

    const int import_ended = run_in_child_as(user, [&] {
      const rlimit no_core{0, 0};
      const rlimit few_bytes{16, 16};
      std::signal(SIGXFSZ, SIG_DFL);
      if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &few_bytes) != 0) return 91;
      platform::Runtime runtime{1};
      platform::AppHandle app{app_dir, runtime, nullptr};
      auto imported = runtime.block_on(commands::import_input_image(app, picture.string()));
      return imported ? 92 : 93;
    });
    ASSERT_TRUE(WIFSIGNALED(import_ended) && WTERMSIG(import_ended) == SIGXFSZ)
        << "the import was not cut off in its copy: status " << import_ended;
    const auto input = app_dir / "input" / "images";
    const auto left = import_names_in(input);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(services::is_import_temp_name(*left.begin())) << *left.begin();

    const int sweep_ended = run_in_child_as(user, [&] {
      services::remove_stray_import_files(input);
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(sweep_ended) && WEXITSTATUS(sweep_ended) == 0) << "status " << sweep_ended;
    EXPECT_EQ(import_names_in(input), (std::set<std::string>{}));
  }
}

// Before the first import there is no input folder, and none is made.
TEST(StrayImportFiles, AMissingFolderIsLeftAlone) {
  TempDir temp;
  services::remove_stray_import_files(temp.path() / "nowhere");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "nowhere"));
}

}  // namespace
