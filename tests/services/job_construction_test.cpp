/*
 * Tests the helpers that build and update generation jobs. `new_image_job` and `new_video_job`
 * make a new job from a request and choose its mode from the reference images. `mark_job_failed`
 * turns an existing job into a failed one. `map_remote_status` maps a remote service's status text
 * onto a `GenerationStatus`. `collect_image_urls` and `output_from_candidate` shape references and
 * results. `refine_tavik_error_code` gives a client error a more exact code than the plain
 * conversion gives.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/text/time_text.hpp"
#include "platform/text/uuid.hpp"
#include "services/job_construction.hpp"
#include "services/refine_tavik_error.hpp"

using namespace tavik;
using models::GenerationMode;
using models::GenerationStatus;

namespace {

// Only references that are not blank count. Blank covers empty text, ASCII spaces and tabs, and
// the ideographic space U+3000. It takes just one non-blank entry, in any of the four fields, to
// switch the mode to image-based.
TEST(JobConstruction, ModeFollowsTheNonBlankReferenceImages) {
  struct Case {
    const char* name;
    models::ImageGenerationInput input;
    GenerationMode image_mode;
  };
  // Every case starts from an input with only the model and prompt set, then changes just the
  // fields that case is about.
  auto with = [](auto change) {
    models::ImageGenerationInput input{.model = "m", .prompt = "p"};
    change(input);
    return input;
  };
  const std::vector<Case> cases = {
      {"nothing", with([](auto&) {}), GenerationMode::TextToImage},
      {"blank image and blank lists", with([](auto& i) {
         i.image = " \u3000";
         i.images = {"", "  "};
         i.localImagePaths = {"\t"};
         i.localImagePath = "";
       }),
       GenerationMode::TextToImage},
      {"one local path besides an empty one", with([](auto& i) {
         i.localImagePaths = {"", "/x.png"};
       }),
       GenerationMode::ImageToImage},
      {"public url", with([](auto& i) { i.image = "https://a/b.png"; }), GenerationMode::ImageToImage},
      {"url list", with([](auto& i) { i.images = {"https://a/b.png"}; }), GenerationMode::ImageToImage},
      {"single local", with([](auto& i) { i.localImagePath = "/x.png"; }), GenerationMode::ImageToImage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services::new_image_job(c.input).mode, c.image_mode);
    // The same reference fields go into a video input, so one table covers both kinds of job.
    // Text-to-image pairs with text-to-video, and image-to-image pairs with image-to-video.
    models::VideoGenerationInput video{.model = "m", .prompt = "p"};
    video.image = c.input.image;
    video.images = c.input.images;
    video.localImagePath = c.input.localImagePath;
    video.localImagePaths = c.input.localImagePaths;
    EXPECT_EQ(services::new_video_job(video).mode,
              c.image_mode == GenerationMode::TextToImage ? GenerationMode::TextToVideo : GenerationMode::ImageToVideo);
  }
}

// The job keeps the request as it was sent. The prompt stays untrimmed, the empty model is kept,
// and the `images` list becomes `imageUrls` with its blank and repeated entries still in place.
// Only `collect_image_urls` trims and removes duplicates.
TEST(JobConstruction, ImageJobCopiesTheInputAsItCame) {
  models::ImageGenerationInput input{.model = "", .prompt = " p ", .size = "1024x1024", .images = {" a", "a", ""}};
  input.n = 3;
  input.seed = -7;
  input.negativePrompt = "neg";
  const auto job = services::new_image_job(input);
  EXPECT_TRUE(platform::is_uuid_text(job.id));
  EXPECT_EQ(job.provider, "tavik-ai");
  EXPECT_EQ(job.model, "");
  EXPECT_EQ(job.status, GenerationStatus::Running);
  EXPECT_EQ(job.progress, 0.0);
  EXPECT_EQ(job.input.prompt, " p ");
  EXPECT_EQ(job.input.size, "1024x1024");
  EXPECT_EQ(job.input.imageUrls, (std::vector<std::string>{" a", "a", ""}));
  EXPECT_EQ(job.input.seed, -7);
  EXPECT_EQ(job.input.negativePrompt, "neg");
  EXPECT_FALSE(job.input.width);
  EXPECT_TRUE(job.outputs.empty());
  EXPECT_FALSE(job.tavikTaskId || job.syncStatus || job.error || job.rawResponse);
  EXPECT_EQ(job.createdAt, job.updatedAt);
  EXPECT_TRUE(platform::parse_utc_time(job.createdAt).ok()) << job.createdAt;
}

// Unlike an image job, which starts Running at progress 0, a video job starts Queued with no
// progress at all. Fields that belong to video, such as width and frame count, are carried over,
// and `size` stays unset.
TEST(JobConstruction, VideoJobIsQueuedWithoutProgress) {
  models::VideoGenerationInput input{.model = "v", .prompt = "p"};
  input.width = 640;
  input.numFrames = 81;
  const auto job = services::new_video_job(input);
  EXPECT_EQ(job.status, GenerationStatus::Queued);
  EXPECT_FALSE(job.progress);
  EXPECT_EQ(job.input.width, 640u);
  EXPECT_EQ(job.input.numFrames, 81u);
  EXPECT_FALSE(job.input.size);
}

// `updatedAt` is first set to a fixed past time, so the inequality proves the failed copy gets a
// new timestamp. The old error, detail included, is replaced as a whole rather than merged.
TEST(JobConstruction, MarkJobFailedReplacesTheErrorAndKeepsTheRest) {
  auto job = services::new_image_job({.model = "m", .prompt = "p"});
  job.error = models::GenerationError{"old", "old", std::nullopt};
  job.updatedAt = "2000-01-01T00:00:00+00:00";
  const auto failed = services::mark_job_failed(job, models::new_app_error("invalid_request", "Prompt 不能为空"));
  EXPECT_EQ(failed.status, GenerationStatus::Failed);
  EXPECT_EQ(failed.progress, 0.0);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "invalid_request");
  EXPECT_EQ(failed.error->message, "Prompt 不能为空");
  EXPECT_FALSE(failed.error->detail);
  EXPECT_NE(failed.updatedAt, job.updatedAt);
}

// Matching ignores case and trims the ends. Unrecognised, blank or absent text gives Queued here,
// which is also the fallback passed in. "complete" is not one of the accepted words. The
// full-width letters are not folded to ASCII, so they are not read as "running".
TEST(JobConstruction, MapRemoteStatusTable) {
  using S = GenerationStatus;
  struct Case {
    std::optional<std::string> text;
    S expected;
  };
  const std::vector<Case> cases = {
      {" RUNNING\t", S::Running},
      {"In_Progress", S::Running},
      {"pending", S::Queued},
      {"created", S::Queued},
      {"DONE", S::Succeeded},
      {"success", S::Succeeded},
      {"completed", S::Succeeded},
      {"error", S::Failed},
      {"canceled", S::Cancelled},
      {"cancelled", S::Cancelled},
      {"complete", S::Queued},
      {"", S::Queued},
      {" \u3000", S::Queued},
      {std::nullopt, S::Queued},
      {"\uff52\uff55\uff4e\uff4e\uff49\uff4e\uff47", S::Queued},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    EXPECT_EQ(services::map_remote_status(c.text, S::Queued), c.expected);
  }
}

// The single image comes first, then the list. Each entry is trimmed, blank entries are dropped,
// and an entry equal to one already kept after trimming is skipped. For example, " a " gives "a",
// then " a" repeats it, "b " gives "b", "c" is new and the second "b" repeats, which leaves {a, b,
// c}. Comparison is case-sensitive.
TEST(JobConstruction, CollectImageUrlsTrimsDropsBlanksAndRepeats) {
  EXPECT_EQ(services::collect_image_urls(std::string(" a "), {" a", "", "b ", "c", "b"}),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(services::collect_image_urls(std::nullopt, {}).empty());
  EXPECT_EQ(services::collect_image_urls(std::string("\u3000"), {"A", "a"}), (std::vector<std::string>{"A", "a"}));
}

// The output type always comes from the argument, never from the candidate. A URL candidate only
// fills `remoteUrl`. Base64 data goes into `metadata` as compact JSON with camelCase keys, and
// `remoteUrl` stays unset.
TEST(JobConstruction, OutputFromCandidateWritesMetadataOnlyForInlineData) {
  const auto by_url = services::output_from_candidate("job-1", models::GenerationOutputType::Image,
                                                      {.url = "https://x/a.mp4"}, "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(by_url.remoteUrl, "https://x/a.mp4");
  EXPECT_FALSE(by_url.metadata);
  EXPECT_EQ(by_url.outputType, models::GenerationOutputType::Image);
  EXPECT_EQ(by_url.jobId, "job-1");
  EXPECT_FALSE(by_url.localPath || by_url.thumbnailPath);

  const auto inline_data = services::output_from_candidate(
      "job-1", models::GenerationOutputType::Image,
      {.b64_json = "AAAA", .mime_type = "image/png", .output_type = models::GenerationOutputType::Video},
      "2025-01-01T00:00:00+00:00");
  EXPECT_FALSE(inline_data.remoteUrl);
  ASSERT_TRUE(inline_data.metadata);
  EXPECT_EQ(json::to_compact_text(*inline_data.metadata), R"({"b64Json":"AAAA","mimeType":"image/png"})");
  EXPECT_EQ(inline_data.outputType, models::GenerationOutputType::Image);
}

// Refinement changes only the code. The message and detail always match what
// `tavik_client_error_to_app_error` produces. Statuses 401 and 403 both become `invalid_api_key`,
// 429 becomes `rate_limited`, and any other status becomes `tavik_api_error`.
TEST(JobConstruction, RefineTavikErrorCodeTable) {
  using E = services::TavikClientError;
  struct Case {
    E error;
    std::string code;
  };
  const std::vector<Case> cases = {
      {E{E::ApiStatus{401, "no", {}}}, "invalid_api_key"},
      {E{E::ApiStatus{403, "HTTP 403 Forbidden", {}}}, "invalid_api_key"},
      {E{E::ApiStatus{429, "slow", {}}}, "rate_limited"},
      {E{E::ApiStatus{500, "boom", {}}}, "tavik_api_error"},
      {E{E::Decode{"Prompt 不能为空"}}, "invalid_request"},
      {E{E::RequestFailed{"POST x 网络错误", {}}}, "network_error"},
      {E{E::MissingApiKey{}}, "missing_api_key"},
      {E{E::InvalidBaseUrl{"ftp://x"}}, "invalid_base_url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto converted = services::tavik_client_error_to_app_error(c.error).error;
    const auto refined = services::refine_tavik_error_code(c.error);
    EXPECT_EQ(refined.code, c.code);
    EXPECT_EQ(refined.message, converted.message);
    EXPECT_EQ(refined.detail, converted.detail);
  }
  EXPECT_EQ(services::refine_tavik_error_code(E{E::Decode{"Prompt 不能为空"}}).message, "Prompt 不能为空");
}

// The timestamp must end in "+00:00", never "Z". The fraction of a second is optional, and when
// present it has 3, 6 or 9 digits.
TEST(JobConstruction, NowRfc3339UsesThePlusZeroOffset) {
  const std::string now = services::now_rfc3339();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << now;
}

}  // namespace
