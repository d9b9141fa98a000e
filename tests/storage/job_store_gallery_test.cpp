/*
 * Tests the gallery query against a fresh database for each test. SetUp creates the schema, save
 * stores jobs with their outputs through upsert_job, and page reads one page through
 * query_gallery_page with a limit, an offset and an optional output type. The checks show several
 * things. Outputs of failed, running and cancelled jobs stay out. Items come newest output first
 * across job boundaries. total counts the filtered set, while imageCount and videoCount count both
 * types whatever the filter. A job row whose columns cannot be parsed fails only the pages that
 * reach one of its outputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/database_file.hpp"
#include "storage/gallery_query.hpp"
#include "storage/job_persistence.hpp"
#include "storage/job_queries.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using models::GenerationMode;
using models::GenerationOutputType;
using models::GenerationStatus;
using tavik::testing::exec_sql;
using tavik::testing::sample_job;
using tavik::testing::sample_output;
using tavik::testing::TempDir;

namespace {

// Keeps page order, so a whole page can be checked against one expected list of ids.
std::vector<std::string> output_ids(const models::GalleryPage& page) {
  std::vector<std::string> ids;
  for (const auto& item : page.items) ids.push_back(item.output.id);
  return ids;
}

class JobStoreGallery : public ::testing::Test {
 protected:
  // The schema must exist before any test saves or queries, and a failed init stops the test here.
  void SetUp() override { ASSERT_TRUE(storage::init_database(storage::DatabaseFile(db)).ok()); }

  void save(const models::GenerationJob& job) {
    auto saved = storage::upsert_job(storage::DatabaseFile(db), job);
    // The storage error message is printed with the failure, so a rejected job shows why.
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  // On failure this records a non-fatal failure and returns an empty page, so the caller's
  // comparisons fail too instead of reading a missing value. The ternary keeps error() from being
  // called on a successful result.
  models::GalleryPage page(std::uint32_t limit, std::uint32_t offset, std::optional<GenerationOutputType> type) {
    auto result = storage::query_gallery_page(storage::DatabaseFile(db), limit, offset, type);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? result.value() : models::GalleryPage{};
  }

  // Three images (two jobs) and one video of succeeded jobs, plus outputs of
  // jobs that have not succeeded.
  void store_sample_gallery() {
    // The job's createdAt is an hour before its outputs, so an item check can tell the job's time
    // from the output's time.
    auto images = sample_job("images", GenerationStatus::Succeeded, GenerationMode::ImageToImage);
    images.model = "tavik-image-2.1-flash";
    images.createdAt = "2024-05-01T07:00:00+00:00";
    // Output times 08:00:01 to 08:00:04 interleave across jobs: newest first gives vid-4, img-3,
    // img-2, img-1, which alternates between the images job and the others.
    images.outputs = {sample_output("images", "img-1", GenerationOutputType::Image, "2024-05-01T08:00:01+00:00"),
                      sample_output("images", "img-3", GenerationOutputType::Image, "2024-05-01T08:00:03+00:00")};
    auto single = sample_job("single", GenerationStatus::Succeeded, GenerationMode::TextToImage);
    single.outputs = {sample_output("single", "img-2", GenerationOutputType::Image, "2024-05-01T08:00:02+00:00")};
    auto video = sample_job("video", GenerationStatus::Succeeded, GenerationMode::TextToVideo);
    video.model = "tavik-video-v2.0";
    video.outputs = {sample_output("video", "vid-4", GenerationOutputType::Video, "2024-05-01T08:00:04+00:00")};
    save(images);
    save(single);
    save(video);
    // These outputs, at 09:00:00, are newer than every visible one, so they would lead each page
    // if jobs that have not succeeded were counted.
    for (auto status : {GenerationStatus::Failed, GenerationStatus::Running, GenerationStatus::Cancelled}) {
      // The status's integer value keeps the three job ids distinct.
      const std::string id = "hidden-" + std::to_string(static_cast<int>(status));
      auto hidden = sample_job(id, status, GenerationMode::TextToVideo);
      hidden.outputs = {sample_output(id, id + "-out", GenerationOutputType::Video, "2024-05-01T09:00:00+00:00")};
      save(hidden);
    }
  }

  TempDir temp;
  // Built from temp, so temp must stay declared above it, since members are initialised in
  // declaration order.
  std::filesystem::path db = temp.path() / "tavik.db";
};

TEST_F(JobStoreGallery, EmptyGalleryHasZeroCounts) {
  save(sample_job("failed", GenerationStatus::Failed, GenerationMode::TextToImage, "2024-05-01T08:00:00+00:00", 2));
  // Only a failed job is stored, so the page equals a default GalleryPage: no items and every
  // count zero.
  EXPECT_EQ(page(12, 0, std::nullopt), models::GalleryPage{});
}

TEST_F(JobStoreGallery, PagesFilterAndCount) {
  store_sample_gallery();
  struct Case {
    std::uint32_t limit, offset;
    std::optional<GenerationOutputType> type;
    std::vector<std::string> ids;
    std::uint32_t total;
  };
  // Worked cases: limit 2, offset 2 over the four items gives img-2, img-1. Offset 4 gives no
  // items, but total stays 4. The largest uint32 offset with the Video filter gives no items and
  // total 1. imageCount 3 and videoCount 1 hold for every case.
  const Case cases[] = {
      {12, 0, std::nullopt, {"vid-4", "img-3", "img-2", "img-1"}, 4},
      {12, 0, GenerationOutputType::Video, {"vid-4"}, 1},
      {12, 0, GenerationOutputType::Image, {"img-3", "img-2", "img-1"}, 3},
      {2, 2, std::nullopt, {"img-2", "img-1"}, 4},
      {12, 4, std::nullopt, {}, 4},
      {12, 4294967295u, GenerationOutputType::Video, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.offset));
    const auto p = page(c.limit, c.offset, c.type);
    EXPECT_EQ(output_ids(p), c.ids);
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.imageCount, 3u);
    EXPECT_EQ(p.videoCount, 1u);
  }

  // Offset 3 with limit 1 picks the oldest visible output. The item must carry that output
  // unchanged plus its job's mode, model, prompt and creation time.
  const auto first = page(1, 3, std::nullopt);
  ASSERT_EQ(first.items.size(), 1u);
  const auto& item = first.items[0];
  EXPECT_EQ(item.output, sample_output("images", "img-1", GenerationOutputType::Image, "2024-05-01T08:00:01+00:00"));
  EXPECT_EQ(item.mode, GenerationMode::ImageToImage);
  EXPECT_EQ(item.model, "tavik-image-2.1-flash");
  EXPECT_EQ(item.input.prompt, "a lighthouse at dusk, images");
  EXPECT_EQ(item.jobCreatedAt, "2024-05-01T07:00:00+00:00");
}

TEST_F(JobStoreGallery, GalleryFollowsJobStatusAndDeletion) {
  store_sample_gallery();
  // Its output is the newest of all, yet total stays 4 while the job is running.
  auto late = sample_job("late", GenerationStatus::Running, GenerationMode::TextToImage);
  late.outputs = {sample_output("late", "late-out", GenerationOutputType::Image, "2024-05-02T00:00:00+00:00")};
  save(late);
  EXPECT_EQ(page(12, 0, std::nullopt).total, 4u);

  // Saving the same id again updates the job in place, and once succeeded its output leads the
  // page and raises imageCount to 4.
  late.status = GenerationStatus::Succeeded;
  save(late);
  auto p = page(12, 0, std::nullopt);
  EXPECT_EQ(output_ids(p).front(), "late-out");
  EXPECT_EQ(p.imageCount, 4u);

  // Deleting the finished images job removes both its outputs: three items remain and imageCount
  // drops to 2.
  ASSERT_TRUE(storage::delete_job_if_finished(storage::DatabaseFile(db), "images").value());
  p = page(12, 0, std::nullopt);
  EXPECT_EQ(output_ids(p), (std::vector<std::string>{"late-out", "vid-4", "img-2"}));
  EXPECT_EQ(p.total, 3u);
  EXPECT_EQ(p.imageCount, 2u);
  EXPECT_EQ(p.videoCount, 1u);
}

TEST_F(JobStoreGallery, UnreadableRowsFailOnlyThePagesThatReachThem) {
  store_sample_gallery();
  // Makes the images job's input unparsable, so any page that reaches img-1 or img-3 must fail.
  exec_sql(db, "UPDATE generation_jobs SET input_json = 'not json' WHERE id = 'images'");
  // img-3 (newest image) belongs to the damaged job; the video before it
  // does not.
  EXPECT_EQ(output_ids(page(1, 0, std::nullopt)), std::vector<std::string>{"vid-4"});
  // With limit 2 the page reaches img-3 and fails with the JSON conversion error rather than
  // skipping the row.
  auto failed = storage::query_gallery_page(storage::DatabaseFile(db), 2, 0, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            models::new_app_error("database_error", "数据库 JSON 转换失败: expected ident at line 1 column 2"));

  // Restores a valid input and gives the single job a mode the model does not know, so a page of
  // images now fails on img-2.
  exec_sql(db,
           "UPDATE generation_jobs SET input_json = '{\"prompt\":\"p\"}' WHERE id = 'images'; "
           "UPDATE generation_jobs SET mode = 'sketch' WHERE id = 'single'");
  failed = storage::query_gallery_page(storage::DatabaseFile(db), 12, 0, GenerationOutputType::Image);
  ASSERT_FALSE(failed.ok());
  // The message is checked by its prefix (rfind at position 0) and by a substring, not by full
  // text.
  EXPECT_EQ(failed.error().message.rfind("数据库 JSON 转换失败: ", 0), 0u);
  EXPECT_NE(failed.error().message.find("unknown variant `sketch`"), std::string::npos);
}

}  // namespace
