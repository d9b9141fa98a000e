#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files/whole_file.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using tavik::testing::TempDir;
using tavik::testing::write_file;

namespace {

// Only a regular file is read. A folder would only fail later, and a device
// answers as if it were a file: /dev/null as empty, /dev/zero for ever.
TEST(WholeFile, ReadsRegularFilesOnly) {
  TempDir temp;
  write_file(temp.path() / "plain.png", "plain");
  std::filesystem::create_directory(temp.path() / "folder.png");
  std::filesystem::create_symlink("/dev/null", temp.path() / "null.png");
  std::filesystem::create_symlink(temp.path() / "plain.png", temp.path() / "link.png");

  auto plain = platform::read_whole_file(temp.path() / "plain.png");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), "plain");
  auto linked = platform::read_whole_file_bytes(temp.path() / "link.png");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked.value().size(), 5u);

  for (const auto& [name, error_number] : {std::pair{"folder.png", EISDIR}, std::pair{"null.png", EINVAL}}) {
    auto text = platform::read_whole_file(temp.path() / name);
    ASSERT_FALSE(text.ok()) << name;
    EXPECT_EQ(text.error(), (platform::FileReadFailure{error_number, true})) << name;
    auto bytes = platform::read_whole_file_bytes(temp.path() / name);
    ASSERT_FALSE(bytes.ok()) << name;
    EXPECT_TRUE(bytes.error().not_regular) << name;
  }
  auto missing = platform::read_whole_file(temp.path() / "missing.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), (platform::FileReadFailure{ENOENT, false}));
}

// A named pipe without a writer is refused at once instead of holding the
// thread until somebody writes to it.
TEST(WholeFile, NamedPipeIsRefusedWithoutWaiting) {
  TempDir temp;
  const auto pipe = temp.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto opened = platform::open_regular_file(pipe);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), (platform::FileReadFailure{EINVAL, true}));
  auto read = platform::read_whole_file(pipe);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().not_regular);
}

}  // namespace
