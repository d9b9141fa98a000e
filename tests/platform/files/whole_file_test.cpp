#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

// The open of a file itself refuses a link as the path's last part, to a
// file or to anything else, in the open itself; links among the folders are
// followed. The read then takes the bytes of that very descriptor, even once
// the name leads elsewhere.
TEST(WholeFile, AFileItselfIsOpenedNeverThroughALink) {
  TempDir temp;
  write_file(temp.path() / "plain.png", "plain");
  write_file(temp.path() / "other.png", "other");
  std::filesystem::create_directory(temp.path() / "folder");
  std::filesystem::create_directory_symlink(temp.path(), temp.path() / "linked-folder");
  std::filesystem::create_symlink(temp.path() / "plain.png", temp.path() / "link.png");
  std::filesystem::create_symlink(temp.path() / "gone.png", temp.path() / "dangling.png");

  for (const char* name : {"link.png", "dangling.png"}) {
    auto opened = platform::open_regular_file_itself(temp.path() / name);
    ASSERT_FALSE(opened.ok()) << name;
    EXPECT_EQ(opened.error(), (platform::FileReadFailure{ELOOP, true})) << name;
  }
  auto folder = platform::open_regular_file_itself(temp.path() / "folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), (platform::FileReadFailure{EISDIR, true}));
  auto missing = platform::open_regular_file_itself(temp.path() / "missing.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), (platform::FileReadFailure{ENOENT, false}));

  auto opened = platform::open_regular_file_itself(temp.path() / "linked-folder" / "plain.png");
  ASSERT_TRUE(opened.ok());
  // The name now leads to another file; the descriptor still holds the first.
  std::filesystem::rename(temp.path() / "other.png", temp.path() / "plain.png");
  auto read = platform::read_whole_open_file(opened.value());
  ::close(opened.value());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "plain");
}

// A resolved path is opened along its parts without following a link at
// any of them: a link in the place of the file or of any folder above it is
// refused as a link, whatever it leads to; only a resolved path is taken.
TEST(WholeFile, AResolvedPathIsOpenedWithoutFollowingAnyLink) {
  TempDir temp;
  const std::filesystem::path root = std::filesystem::canonical(temp.path());
  std::filesystem::create_directories(root / "out" / "images");
  write_file(root / "out" / "images" / "plain.png", "plain");
  std::filesystem::create_directory(root / "out" / "images" / "folder.png");
  std::filesystem::create_directory_symlink(root / "out", root / "linked-out");
  std::filesystem::create_directory_symlink(root / "out" / "images", root / "out" / "linked-images");
  std::filesystem::create_symlink(root / "out" / "images" / "plain.png", root / "out" / "images" / "link.png");
  write_file(root / "out" / "images" / "not-a-folder", "x");

  auto opened = platform::open_resolved_regular_file(root / "out" / "images" / "plain.png");
  ASSERT_TRUE(opened.ok());
  auto read = platform::read_whole_open_file(opened.value());
  ::close(opened.value());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "plain");

  struct Case {
    std::filesystem::path path;
    platform::FileReadFailure failure;
  };
  const std::string nul("\0", 1);
  const std::vector<Case> cases = {
      {root / "out" / "images" / "link.png", {ELOOP, true}},
      {root / "out" / "linked-images" / "plain.png", {ELOOP, true}},
      {root / "linked-out" / "images" / "plain.png", {ELOOP, true}},
      {root / "out" / "images" / "folder.png", {EISDIR, true}},
      {root / "out" / "images" / "missing.png", {ENOENT, false}},
      {root / "out" / "missing" / "plain.png", {ENOENT, false}},
      {root / "out" / "images" / "not-a-folder" / "plain.png", {ENOTDIR, false}},
      {"out/images/plain.png", {EINVAL, false}},
      {root / "out" / "images" / ".." / "images" / "plain.png", {EINVAL, false}},
      {root / "out" / "images" / "." / "plain.png", {EINVAL, false}},
      {root / "out" / "images" / "plain.png" / "", {EINVAL, false}},
      {std::filesystem::path((root / "out" / "images" / "plain.png").string() + nul + ".txt"), {EINVAL, false}},
      {"/", {EINVAL, false}},
  };
  for (const Case& c : cases) {
    auto refused = platform::open_resolved_regular_file(c.path);
    ASSERT_FALSE(refused.ok()) << c.path;
    EXPECT_EQ(refused.error(), c.failure) << c.path;
  }
}

// Bytes that differ from piece to piece, so a piece read to the wrong place
// shows.
std::string numbered_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

void append_to(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// The file is read in pieces straight into one buffer made at its size:
// no piece is copied through another buffer, and the buffer never grows
// (its capacity is the file's size). Between pieces the reader asks whether
// to stop, once per piece.
TEST(WholeFile, ReadsPieceByPieceIntoOneBufferOfTheFilesSize) {
  TempDir temp;
  const std::string content = numbered_bytes(10 * 4096 + 123);
  write_file(temp.path() / "large.bin", content);
  int asked = 0;
  platform::WholeFileLimits limits;
  limits.piece_bytes = 4096;
  limits.stop_requested = [&asked] {
    ++asked;
    return false;
  };

  auto text = platform::read_whole_file(temp.path() / "large.bin", limits);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text.value() == content);
  EXPECT_EQ(text.value().capacity(), content.size());
  EXPECT_EQ(asked, 11);

  auto bytes = platform::read_whole_file_bytes(temp.path() / "large.bin", limits);
  ASSERT_TRUE(bytes.ok());
  EXPECT_TRUE(std::string(bytes.value().begin(), bytes.value().end()) == content);
  EXPECT_EQ(bytes.value().capacity(), content.size());

  write_file(temp.path() / "empty.bin", "");
  auto empty = platform::read_whole_file(temp.path() / "empty.bin", limits);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

// A stop request ends the read before the next piece, however much is left:
// a program that is ending never waits for the rest of a large file.
TEST(WholeFile, AStopRequestEndsTheReadBeforeTheNextPiece) {
  TempDir temp;
  write_file(temp.path() / "large.bin", numbered_bytes(10 * 4096));
  int asked = 0;
  platform::WholeFileLimits limits;
  limits.piece_bytes = 4096;
  limits.stop_requested = [&asked] { return ++asked == 3; };
  auto read = platform::read_whole_file(temp.path() / "large.bin", limits);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), (platform::FileReadFailure{ECANCELED, false}));
  EXPECT_EQ(asked, 3);
}

// The limit is checked against the file's size before anything is read, so
// a file of any size is refused at no cost, with its size; a file of exactly
// the limit passes. What is read is the file as large as it was at the open:
// bytes appended since (between the open and the first piece) are left
// unread, so a file that keeps growing never holds the read; one that
// shrinks is read to its new end.
TEST(WholeFile, LimitAndFilesThatChangeWhileRead) {
  TempDir temp;
  const auto sparse = temp.path() / "sparse.png";
  write_file(sparse, "\x89PNG");
  std::filesystem::resize_file(sparse, std::uintmax_t{4} << 30);

  struct Case {
    std::string name;
    std::size_t size;
    std::size_t max_bytes;
    std::ptrdiff_t change;  // bytes added (or, negative, cut) when the first piece is asked for
    int error;              // 0: read as large as it was at the open, or to its new end
  };
  const std::vector<Case> cases = {
      {"at the limit", 10000, 10000, 0, 0},
      {"one byte over", 10001, 10000, 0, EFBIG},
      {"grows within the limit", 5000, 10000, 3000, 0},
      {"grows by more than a piece", 5000, 20000, 9000, 0},
      {"grows past the limit", 5000, 6000, 3000, 0},
      {"shrinks", 9000, 10000, -4000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = temp.path() / (c.name + ".bin");
    std::string expected = numbered_bytes(c.size);
    write_file(path, expected);
    const std::string added = numbered_bytes(c.change > 0 ? static_cast<std::size_t>(c.change) + c.size : 0);
    if (c.change < 0) expected.resize(c.size - static_cast<std::size_t>(-c.change));
    bool changed = false;
    platform::WholeFileLimits limits;
    limits.max_bytes = c.max_bytes;
    limits.piece_bytes = 4096;
    limits.stop_requested = [&] {
      if (!changed) {
        changed = true;
        if (c.change > 0) append_to(path, added.substr(c.size));
        if (c.change < 0) std::filesystem::resize_file(path, expected.size());
      }
      return false;
    };
    auto read = platform::read_whole_file(path, limits);
    if (c.error == 0) {
      ASSERT_TRUE(read.ok()) << read.error().error_number;
      EXPECT_TRUE(read.value() == expected);
      EXPECT_EQ(read.value().capacity(), c.size);
      if (c.change > 0) {
        EXPECT_EQ(std::filesystem::file_size(path), c.size + static_cast<std::size_t>(c.change));
      }
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), (platform::FileReadFailure{c.error, false, c.size}));
    }
  }

  bool asked = false;
  platform::WholeFileLimits limits;
  limits.max_bytes = 52'428'800;
  limits.stop_requested = [&asked] {
    asked = true;
    return false;
  };
  auto refused = platform::read_whole_file(sparse, limits);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (platform::FileReadFailure{EFBIG, false, std::uint64_t{4} << 30}));
  EXPECT_FALSE(asked);  // not one piece was read
}

// A read bounds itself even when its caller gives no bound: a sparse file
// may claim a terabyte at no cost on the disk, and a read into memory of
// what it claims would end the program. One byte past the bound is refused
// with the file's size, as is the terabyte, and nothing is set aside for it.
TEST(WholeFile, EveryReadIsBounded) {
  TempDir temp;
  struct Case {
    const char* name;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"one byte past the bound", platform::kMaxWholeFileBytes + 1},
      {"a terabyte", std::uint64_t{1} << 40},
  };
  EXPECT_EQ(platform::kMaxWholeFileBytes, std::uint64_t{2} << 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = temp.path() / "sparse.bin";
    write_file(path, "\x89PNG");
    std::filesystem::resize_file(path, c.size);
    auto text = platform::read_whole_file(path);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), (platform::FileReadFailure{EFBIG, false, c.size}));
    auto bytes = platform::read_whole_file_bytes(path);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), (platform::FileReadFailure{EFBIG, false, c.size}));
  }
}

// A bounded copy copies up to its limit and refuses a source one byte longer
// (as one that grew during the copy would be), across several pieces.
TEST(WholeFile, ACopyStopsPastItsLimit) {
  TempDir temp;
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<std::uint64_t> limit;
    int error;  // 0: copied whole
  };
  const Case cases[] = {
      {"empty", 0, 0, 0},
      {"at the limit", 3'000'000, 3'000'000, 0},
      {"one byte over", 3'000'001, 3'000'000, EFBIG},
      {"without a limit", 3'000'001, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    write_file(temp.path() / "from", content);
    const int from = ::open((temp.path() / "from").c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open((temp.path() / "to").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    auto copied = platform::copy_whole_file(from, to, c.limit);
    ::close(from);
    ::close(to);
    if (c.error == 0) {
      ASSERT_TRUE(copied.ok()) << copied.error();
      EXPECT_EQ(copied.value(), c.size);
      EXPECT_EQ(tavik::testing::read_file(temp.path() / "to"), content);
    } else {
      ASSERT_FALSE(copied.ok());
      EXPECT_EQ(copied.error(), c.error);
      // Nothing past the limit was written.
      EXPECT_LE(std::filesystem::file_size(temp.path() / "to"), *c.limit);
    }
  }
}

}  // namespace
