#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/output_file_name.hpp"

namespace tavik::services {
namespace {

// The names the download gives, and the near misses a page could record.
TEST(OutputFileName, OnlyTheNamesTheDownloadGivesTheJob) {
  const std::string job = "3f2a9c1d-0000-4000-8000-000000000000";
  struct Case {
    std::string folder;
    std::string name;
    std::string mode;
    bool is_output;
  };
  const std::vector<Case> cases = {
      {"images", "image-to-image-20240501-080000-3f2a9c.png", "image-to-image", true},
      {"images", "text-to-image-20241231-235960-3f2a9c-2.jpg", "text-to-image", true},
      {"images", "text-to-image-20240229-000000-3f2a9c-17.webp", "text-to-image", true},
      {"images", "text-to-image-20240501-080000-3f2a9c.gif", "text-to-image", true},
      {"videos", "text-to-video-20240501-080000-3f2a9c.mp4", "text-to-video", true},
      {"videos", "image-to-video-20240501-080000-3f2a9c-10.webm", "image-to-video", true},
      {"videos", "text-to-video-20240501-080000-3f2a9c.mov", "text-to-video", true},
      // Another job's short id, another mode, or a mode of no job.
      {"images", "text-to-image-20240501-080000-0badc0.png", "text-to-image", false},
      {"images", "image-to-image-20240501-080000-3f2a9c.png", "text-to-image", false},
      {"images", "text-to-audio-20240501-080000-3f2a9c.png", "text-to-audio", false},
      {"images", "-20240501-080000-3f2a9c.png", "", false},
      // The short id is six characters of the id: neither fewer nor more.
      {"images", "text-to-image-20240501-080000-3f2a9.png", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c1.png", "text-to-image", false},
      // The stamp: digits of a moment, in their counts.
      {"images", "text-to-image-2024501-080000-3f2a9c.png", "text-to-image", false},
      {"images", "text-to-image-20240501-80000-3f2a9c.png", "text-to-image", false},
      {"images", "text-to-image-20241301-080000-3f2a9c.png", "text-to-image", false},
      {"images", "text-to-image-20240500-080000-3f2a9c.png", "text-to-image", false},
      {"images", "text-to-image-20240501-240000-3f2a9c.png", "text-to-image", false},
      {"images", "text-to-image-20240501-086000-3f2a9c.png", "text-to-image", false},
      {"images", "text-to-image-2024O501-080000-3f2a9c.png", "text-to-image", false},
      {"images", "text-to-image-20240501_080000-3f2a9c.png", "text-to-image", false},
      // Counters start at 2 and have no leading zeros.
      {"images", "text-to-image-20240501-080000-3f2a9c-1.png", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c-0.png", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c-02.png", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c-.png", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c-2x.png", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c-2-3.png", "text-to-image", false},
      // Extensions the download writes, each in its own folder, as written.
      {"images", "text-to-image-20240501-080000-3f2a9c.jpeg", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c.PNG", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c.json", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c.mp4", "text-to-image", false},
      {"videos", "text-to-video-20240501-080000-3f2a9c.png", "text-to-video", false},
      {"images", "text-to-image-20240501-080000-3f2a9c", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c.", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c.png.json", "text-to-image", false},
      {"images", "text-to-image-20240501-080000-3f2a9c.tar.png", "text-to-image", false},
      // Only a folder named "images" or "videos" holds outputs.
      {"output", "text-to-image-20240501-080000-3f2a9c.png", "text-to-image", false},
      {"Images", "text-to-image-20240501-080000-3f2a9c.png", "text-to-image", false},
      {"", "text-to-image-20240501-080000-3f2a9c.png", "text-to-image", false},
      // The temporary name of a download in progress.
      {"images", ".3f2a9c.0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d.tmp", "text-to-image", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_output_file_name(c.folder, c.name, c.mode, job), c.is_output) << c.folder << "/" << c.name;
  }
}

// The short id is taken only from an id of the program's own form, a
// lower-case hyphenated UUID: any other text a page stored as a job's id
// (hyphens in other places, other characters, a NUL or "/" that the system
// would read as the end of a name or a folder) accounts for no file, even
// under the name its short id would give. Nor does a name that holds a NUL
// or "/".
TEST(OutputFileName, TheShortIdIsTakenOnlyFromTheProgramsOwnIds) {
  const std::string nul("\0", 1);
  struct Case {
    std::string folder;
    std::string name;
    std::string job_id;
    bool is_output;
  };
  const std::vector<Case> cases = {
      {"images", "text-to-image-20240501-080000-0e8f4c.png", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", true},
      {"images", "text-to-image-20240501-080000-0e8f4c-2.png", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", true},
      // Ids of any other form.
      {"images", "text-to-image-20240501-080000-abcdef.png", "ab-cd-ef-gh", false},
      {"images", "text-to-image-20240501-080000-ab.png", "a-b", false},
      {"videos", "text-to-video-20240501-080000-任务一二三四.mp4", "任务一二三四五", false},
      {"images", "text-to-image-20240501-080000-a.b.c-2.png", "a.b.c", false},
      {"images", "text-to-image-20240501-080000-0E8F4C.png", "0E8F4C1A-7B7D-4F8E-9C55-3D2B1A0F9E8D", false},
      {"images", "text-to-image-20240501-080000-0e8f4g.png", "0e8f4g1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", false},
      {"images", "text-to-image-20240501-080000-0e8f4c.png", "0e8f4c1a7b7d4f8e9c553d2b1a0f9e8d", false},
      {"images", "text-to-image-20240501-080000-0e8f4c.png", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d-", false},
      {"images", "text-to-image-20240501-080000-0e8f4c.png", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8", false},
      // A NUL or "/" in the id, where the short id is taken from: the
      // system would read the first name as one without extension.
      {"images", "text-to-image-20240501-080000-0e8f" + nul + "c.png", "0e8f" + nul + "c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d",
       false},
      {"images", "text-to-image-20240501-080000-ab" + nul + "cde.png", "ab" + nul + "cde1a-7b7d-4f8e-9c55-3d2b1a0f9e8d",
       false},
      {"images", "text-to-image-20240501-080000-ab/cde.png", "ab/cde1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", false},
      // A NUL or "/" in the names, with an id of the program's own form.
      {"images", "text-to-image-20240501-080000-0e8f4c.png" + nul + ".txt", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d",
       false},
      {"images", "text-to-image-20240501-080000-0e8f4c" + nul + ".png", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", false},
      {"images", "text-to-image-20240501-080000-0e8f4c/x.png", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", false},
      {"images" + nul, "text-to-image-20240501-080000-0e8f4c.png", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", false},
      {"old/images", "text-to-image-20240501-080000-0e8f4c.png", "0e8f4c1a-7b7d-4f8e-9c55-3d2b1a0f9e8d", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_output_file_name(c.folder, c.name, "text-to-image", c.job_id) ||
                  is_output_file_name(c.folder, c.name, "text-to-video", c.job_id),
              c.is_output)
        << c.folder << "/" << c.name << " of " << c.job_id;
  }
}

}  // namespace
}  // namespace tavik::services
