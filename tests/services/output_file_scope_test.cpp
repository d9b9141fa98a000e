/*
 * Tests check_output_file on a scratch app folder. A path is admitted only when it names an
 * existing regular file under output/images or output/videos, judged after resolving ".." and
 * symbolic links. The cases mix nested files, a sibling "images-old" folder, links in both
 * directions, a folder, a missing file, a relative path and an empty one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/output_file_scope.hpp"
#include "support/temp_dir.hpp"

namespace tavik::services {
namespace {

namespace fs = std::filesystem;
using tavik::testing::write_file;

TEST(OutputFileScope, AdmitsOnlyRegularFilesInsideTheOutputImagesAndVideos) {
  tavik::testing::TempDir temp;
  platform::Runtime runtime{1};
  const fs::path app_dir = temp.path() / "app";
  platform::AppHandle app{app_dir, runtime, nullptr};
  const fs::path output = app_dir / "output";
  fs::create_directories(output / "images" / "nested");
  fs::create_directories(output / "videos");
  fs::create_directories(output / "images-old");
  write_file(output / "images" / "a.png", "png");
  write_file(output / "images" / "nested" / "b.png", "png");
  write_file(output / "videos" / "c.mp4", "mp4");
  write_file(output / "images-old" / "d.png", "png");
  write_file(output / "e.png", "png");
  write_file(temp.path() / "secret.txt", "secret");
  // This link sits inside images but leads outside it, and it is refused, so the link's target is
  // what counts.
  fs::create_symlink(temp.path() / "secret.txt", output / "images" / "link.png");
  // This link lies outside the output folder but leads to a.png inside it, so it is admitted.
  fs::create_symlink(output / "images" / "a.png", temp.path() / "outside-link.png");

  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {output / "images" / "a.png", true},
      {output / "images" / "nested" / "b.png", true},
      {output / "videos" / "c.mp4", true},
      {output / "videos" / ".." / "images" / "a.png", true},
      // A link that leads into the folder names a file in it.
      {temp.path() / "outside-link.png", true},
      {output / "images-old" / "d.png", false},
      {output / "e.png", false},
      {output / "images", false},
      {output / "images" / "link.png", false},
      {output / "images" / ".." / ".." / ".." / "secret.txt", false},
      {output / "images" / "missing.png", false},
      {fs::path("images") / "a.png", false},
      {fs::path(""), false},
  };
  for (const Case& c : cases) {
    // Only ok() is compared; the reason for a refusal is not checked.
    EXPECT_EQ(check_output_file(app, c.path).ok(), c.allowed) << c.path;
  }
}

}  // namespace
}  // namespace tavik::services
