/*
 * Checks find_recorded_outputs against a fresh database that holds two upserted jobs whose outputs
 * share local paths. The image job records a.png in two of its three outputs and b.png in the
 * third. The video job also records a.png.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/database_file.hpp"
#include "storage/job_persistence.hpp"
#include "storage/recorded_output_paths.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using models::GenerationMode;
using models::GenerationStatus;
using storage::RecordedOutput;

namespace {

// Each recorded path comes back with the id and mode of every job whose
// outputs record it, so that the caller can tell which names those jobs'
// downloads give; a path nobody records comes back with nothing.
TEST(RecordedOutputPaths, EachPathWithTheJobsThatRecordIt) {
  tavik::testing::TempDir temp;
  const auto db = temp.path() / "tavik.db";
  ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok());
  auto image = tavik::testing::sample_job("img-job", GenerationStatus::Succeeded, GenerationMode::ImageToImage,
                                          "2024-05-01T08:00:00+00:00", 3);
  image.outputs[0].localPath = "/out/images/a.png";
  image.outputs[1].localPath = "/out/images/a.png";
  image.outputs[2].localPath = "/out/images/b.png";
  auto video = tavik::testing::sample_job("vid-job", GenerationStatus::Running, GenerationMode::TextToVideo,
                                          "2024-05-01T08:00:00+00:00", 1);
  video.outputs[0].localPath = "/out/images/a.png";
  ASSERT_TRUE(storage::upsert_job(storage::DatabaseFile(db), image).ok());
  ASSERT_TRUE(storage::upsert_job(storage::DatabaseFile(db), video).ok());

  // The query names b.png twice, a path no job records, and A.png, which differs from a.png only
  // in case. The expected list gives b.png once, then a.png once for each job that records it, in
  // the order each path first appears in the query.
  auto found = storage::find_recorded_outputs(
      storage::DatabaseFile(db),
      {"/out/images/b.png", "/nowhere.png", "/out/images/a.png", "/out/images/b.png", "/out/images/A.png"});
  ASSERT_TRUE(found.ok()) << found.error().message;
  const std::vector<RecordedOutput> expected = {
      {"/out/images/b.png", "img-job", "image-to-image"},
      {"/out/images/a.png", "img-job", "image-to-image"},
      {"/out/images/a.png", "vid-job", "text-to-video"},
  };
  EXPECT_EQ(found.value(), expected);

  // An empty query is not an error; it yields an empty list.
  auto none = storage::find_recorded_outputs(storage::DatabaseFile(db), {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

}  // namespace
