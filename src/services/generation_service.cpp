/*
 * Runs one image generation request. request_images first has prepare_reference_images turn the
 * input's reference images into the list to send, then checks model and prompt. It posts the body
 * with an answer size bound taken from image_answer_bound and turns each remote output of the
 * answer into one of the job's outputs. Client errors are refined into application errors, and the
 * local checks of model and prompt go through the same refinement. The job comes back marked
 * succeeded, with no output file written yet.
 */
#include "services/generation_service.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/unicode_trim.hpp"
#include "services/input_asset_service.hpp"
#include "services/job_construction.hpp"
#include "services/job_text_bound.hpp"
#include "services/refine_tavik_error.hpp"
#include "services/tavik_api_payloads.hpp"

namespace tavik::services {

namespace {

models::AppError too_many_images() {
  return models::new_app_error(models::error_code::kInvalidRequest, kTooManyImagesMessage);
}

models::AppError request_check_failure(std::string_view message) {
  // The message is wrapped as a client decode error, so it passes through the same
  // refine_tavik_error_code as the API's own failures.
  return refine_tavik_error_code(TavikClientError{TavikClientError::Decode{std::string(message)}});
}

}  // namespace

std::size_t image_answer_bound(std::optional<std::uint32_t> n) {
  // Example: n of 3 gives 3 × 64 MiB = 192 MiB; n of 10 is clamped to 4 and gives 256 MiB; n of 0
  // counts as 1 and gives 64 MiB.
  const std::uint32_t pictures = std::clamp<std::uint32_t>(n.value_or(1), 1, kMaxPicturesInAnswerBound);
  return kImageAnswerBytesPerPicture * pictures;
}

asio::awaitable<Result<std::vector<std::string>, models::AppError>> prepare_reference_images(
    platform::BlockingPool& pool, const GenerationContext& context, const models::ImageGenerationInput& input) {
  const std::vector<std::string> local = collect_image_urls(input.localImagePath, input.localImagePaths);
  // Local paths take precedence: when any is given, the public URLs in image and images are
  // ignored entirely.
  if (local.empty()) {
    std::vector<std::string> urls = collect_image_urls(input.image, input.images);
    // The URLs are held to the same count limit but passed on unchanged, with nothing fetched or
    // checked here.
    if (urls.size() > kMaxReferenceImages) co_return make_err(too_many_images());
    co_return urls;
  }
  // Refused before any file is touched.
  if (local.size() > kMaxReferenceImages) co_return make_err(too_many_images());
  std::vector<std::string> data_urls;
  for (const std::string& path : local) {
    // Each image is awaited in turn, so only one of this request's images is read and encoded at a
    // time. The first failure returns at once and discards the data URLs already made.
    auto data_url = co_await local_image_to_data_url(pool, context.decode_budget, context.input_dir, path);
    if (!data_url) co_return make_err(std::move(data_url).error());
    data_urls.push_back(std::move(data_url).value());
  }
  co_return data_urls;
}

asio::awaitable<Result<models::GenerationJob, models::AppError>> request_images(platform::BlockingPool& pool,
                                                                                const GenerationContext& context,
                                                                                models::GenerationJob job,
                                                                                models::ImageGenerationInput input) {
  // One timestamp for the whole run: it is handed to every output and becomes the job's updatedAt.
  const std::string run_time = now_rfc3339();

  auto prepared = co_await prepare_reference_images(pool, context, input);
  if (!prepared) co_return make_err(std::move(prepared).error());
  input.images = std::move(prepared).value();
  // The single image field is cleared, so the prepared list in images is the only source of
  // reference images left in the input given to build_image_request_body.
  input.image.reset();

  // The settings' default model only pre-fills the interface; it is never
  // filled in here.
  if (platform::is_blank_unicode(input.model)) co_return make_err(request_check_failure("图片模型不能为空"));
  if (platform::is_blank_unicode(input.prompt)) co_return make_err(request_check_failure("Prompt 不能为空"));

  // Computed before input is moved into the body, because n is read from input.
  const std::size_t answer_bound = image_answer_bound(input.n);
  json::Value body = build_image_request_body(std::move(input));
  std::string path(kImageGenerationPath);
  const std::chrono::milliseconds limit = kImageRequestTimeout;
  auto answer = co_await context.api_client.post_json(std::move(path), std::move(body), limit, answer_bound);
  if (!answer) co_return make_err(refine_tavik_error_code(std::move(answer).error()));

  // An inline picture's text goes to its output, which keeps it until its
  // file is written; the stored answer keeps only the mark of it, so that
  // neither the job's copies nor a page of jobs carry it a second time.
  auto stand_in = [](const std::string& taken) {
    // A text of up to 256 bytes is kept; a longer one is replaced by cut_text_mark of its length.
    // For example, a 5,000,000-byte base64 picture is stored as the mark for 5000000.
    return taken.size() <= kInlineTextKeptInAnswerBytes ? taken : cut_text_mark(taken.size());
  };
  std::vector<models::GenerationOutput> outputs;
  for (OutputCandidate& candidate :
       take_remote_outputs(answer.value(), models::GenerationOutputType::Image, stand_in)) {
    outputs.push_back(
        output_from_candidate(job.id, models::GenerationOutputType::Image, std::move(candidate), run_time));
  }
  // The job passed in is overwritten in place; error.reset clears any error it already carried.
  job.status = models::GenerationStatus::Succeeded;
  job.progress = 100.0;
  job.outputs = std::move(outputs);
  job.error.reset();
  job.rawResponse = std::move(answer).value();
  job.updatedAt = run_time;
  co_return job;
}

}  // namespace tavik::services
