/*
 * Creates remote video tasks in the background and checks their inputs. create_video_task saves
 * and announces a queued job, then spawns run_video_task_creation. That coroutine runs
 * attempt_creation (settings, reference image, input checks, then POST /videos) and hands the
 * resulting job to store_creation_result. A job without a task id is saved as failed there. For a
 * job with one, database locks are waited out, and auto-sync starts when it is not yet terminal.
 * The reference image becomes one public URL or the base64 of one PNG, composed when several local
 * files are given.
 */
#include "services/video_task_service.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "models/job_enumerations.hpp"
#include "models/unexpected_failure.hpp"
#include "platform/async/runtime.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/unicode_trim.hpp"
#include "services/auto_sync_loop.hpp"
#include "services/background_failure_report.hpp"
#include "services/generation_context.hpp"
#include "services/input_asset_service.hpp"
#include "services/job_construction.hpp"
#include "services/reference_image_composition.hpp"
#include "services/refine_tavik_error.hpp"
#include "services/run_seams.hpp"
#include "services/save_outlasting_locks.hpp"
#include "services/settings_file_store.hpp"
#include "services/tavik_api_client.hpp"
#include "services/tavik_api_payloads.hpp"

namespace tavik::services {

namespace {

using models::AppError;
using models::GenerationJob;
namespace code = models::error_code;

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
// Compared only with the first bytes of the decoded data; decoded data shorter than this array is
// refused.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The overall upper bound on frame counts; frame_cap lowers it at larger resolutions.
constexpr std::uint32_t kMaxFrames = 441;
constexpr std::uint32_t kMaxFrameRate = 60;

// Tried in this order at each object during the depth-first search; the first non-blank string
// found is the task id.
constexpr std::array<std::string_view, 5> kTaskIdKeys = {"task_id", "taskId", "id", "video_id", "videoId"};
constexpr std::array<std::string_view, 2> kTaskStatusKeys = {"status", "state"};

TavikClientError decode_failure(std::string message) {
  return TavikClientError{TavikClientError::Decode{std::move(message)}};
}

// Example: 1280×720 has a shorter side of 720, giving 409; 1920×1080 gives 169; a shorter side
// under 720 keeps the full 441.
std::uint32_t frame_cap(std::uint32_t shorter_side) {
  if (shorter_side >= 1080) return 169;
  if (shorter_side >= 720) return 409;
  return 441;
}

AppError invalid_request(std::string_view message) { return models::new_app_error(code::kInvalidRequest, message); }

asio::awaitable<Result<std::string, AppError>> compose_local_images(platform::BlockingPool& pool,
                                                                    std::shared_ptr<platform::DecodeBudget> budget,
                                                                    const std::filesystem::path& input_dir,
                                                                    const std::vector<std::string>& paths) {
  // Files are validated and read one after another; the first failing path ends the whole call, so
  // nothing is composed from a partial set.
  std::vector<std::vector<std::uint8_t>> buffers;
  buffers.reserve(paths.size());
  for (const auto& path : paths) {
    auto validated = co_await validate_input_image_path(pool, input_dir, path);
    if (!validated) co_return make_err(std::move(validated).error());
    // The read runs on the blocking pool; the lambda holds the validated path and the read limits
    // by value, so it does not refer to this coroutine's frame.
    auto read = [file = std::move(validated).value(), limits = input_image_read_limits(pool)] {
      return platform::read_whole_file_bytes(file, limits);
    };
    auto bytes = co_await pool.run(std::move(read));
    // The outer result fails when the pool job itself failed, the inner one when the read reported
    // an error; each case gets its own code and message.
    if (!bytes) {
      co_return make_err(models::new_app_error_from_string(
          code::kFileSystemError, "本地文件操作失败: " + models::unexpected_failure_text(bytes.error())));
    }
    if (!bytes.value()) co_return make_err(input_read_error(bytes.value().error()));
    buffers.push_back(std::move(bytes.value()).value());
  }
  // The decode byte limit, the shared budget and the pool's stop token travel with the images, so
  // the composition is bounded by the same budget and stop signal as the pool.
  auto compose = [images = std::move(buffers), budget = std::move(budget), stop = pool.stop_token()]() mutable {
    return compose_reference_images_task(std::move(images), {platform::kMaxDecodedImageBytes, budget.get(), stop});
  };
  auto composed = co_await pool.run(std::move(compose));
  if (!composed) {
    co_return make_err(models::new_app_error_from_string(
        code::kUnknownError, "处理本地参考图片失败: " + models::unexpected_failure_text(composed.error())));
  }
  co_return std::move(composed).value();
}

// The created job of a creation answer, or its failure.
Result<GenerationJob, AppError> take_creation_answer(GenerationJob job, json::Value answer,
                                                     const std::string& started_at) {
  // Both lookups run before the answer is moved into the job, since they read from it.
  std::optional<std::string> task_id = find_text_by_keys(answer, KeyList(kTaskIdKeys));
  const std::optional<std::string> status = find_text_by_keys(answer, KeyList(kTaskStatusKeys));
  // The answer is stored before the task-id check, but a failure returns only the error;
  // attempt_creation puts the answer back on the failed job itself.
  job.rawResponse = std::move(answer);
  if (!task_id) return make_err(models::new_app_error(code::kTavikApiError, kNoTaskIdMessage));
  job.tavikTaskId = std::move(task_id);
  // Queued is the fallback passed to map_remote_status. The job is marked auto-syncing from
  // started_at, which was taken before the reference image was prepared.
  job.status = map_remote_status(status, models::GenerationStatus::Queued);
  job.syncStatus = models::VideoSyncStatus::AutoSyncing;
  job.syncStartedAt = started_at;
  job.updatedAt = now_rfc3339();
  return job;
}

// Everything up to the result to store: the created job, or the queued job
// marked failed. A failure after the service answered keeps that answer on
// the job, so what the service said is never lost.
asio::awaitable<GenerationJob> attempt_creation(platform::AppHandle& app, const GenerationJob& queued,
                                                models::VideoGenerationInput input) {
  // Each step that fails before the request marks the queued job failed with that step's error; no
  // raw answer exists yet at these points.
  auto settings = load_settings(app);
  if (!settings)
    co_return mark_job_failed(queued,
                              models::new_app_error_from_string(code::kInvalidSettings, std::move(settings).error()));
  auto context = build_generation_context(app, settings.value());
  if (!context) co_return mark_job_failed(queued, std::move(context).error());
  const std::string started_at = now_rfc3339();

  auto image = co_await prepare_video_reference_image(app.runtime().blocking(), context->decode_budget,
                                                      context->input_dir, input);
  if (!image) co_return mark_job_failed(queued, std::move(image).error());
  // The prepared image replaces input.image and input.images is cleared, so the request body
  // carries at most this one value.
  input.image = std::move(image).value();
  input.images.clear();

  // These checks run after the image was prepared, in this order: model, prompt, then frames. Only
  // the first failure is kept, and it is refined like any client error.
  std::optional<TavikClientError> check;
  if (platform::is_blank_unicode(input.model)) {
    check = decode_failure(std::string(kBlankVideoModelMessage));
  } else if (platform::is_blank_unicode(input.prompt)) {
    check = decode_failure(std::string(kBlankPromptMessage));
  } else if (auto frames = validate_video_frames(input); !frames) {
    check = std::move(frames).error();
  }
  if (check) co_return mark_job_failed(queued, refine_tavik_error_code(std::move(*check)));

  json::Value body = build_video_request_body(std::move(input));
  // The client's creation timeout, given in whole seconds, becomes the limit for this one request.
  const std::chrono::milliseconds limit = std::chrono::seconds(context->api_client.create_timeout_seconds());
  auto answer = co_await context->api_client.post_json("/videos", std::move(body), limit);
  if (!answer) co_return mark_job_failed(queued, refine_tavik_error_code(std::move(answer).error()));

  json::Value raw = std::move(answer).value();
  // take_creation_answer gets a copy, so raw is still here to attach to the failed job.
  auto created = take_creation_answer(queued, raw, started_at);
  if (!created) {
    GenerationJob failed = mark_job_failed(queued, std::move(created).error());
    failed.rawResponse = std::move(raw);
    co_return failed;
  }
  co_return std::move(created).value();
}

// Saves a job that holds a remote task the way the auto-sync loops save
// theirs (tests make these saves fail on cue).
asio::awaitable<Result<GenerationJob, AppError>> save_task_job(platform::AppHandle& app, const JobService& jobs,
                                                               const GenerationJob& job) {
  // A fault handed out by take_sync_save_fault is returned as the save's error without touching
  // the store.
  if (auto fault = take_sync_save_fault(app)) co_return make_err(std::move(*fault));
  co_return co_await jobs.save_job(app.runtime().blocking(), job);
}

// A creation that failed before any remote task existed: the job ends failed.
asio::awaitable<void> store_failed_creation(platform::AppHandle& app, const JobService& jobs,
                                            const GenerationJob& queued, GenerationJob result) {
  // Only a successful save is announced, and the result of emit_job_updated is ignored.
  auto saved = co_await jobs.save_job(app.runtime().blocking(), result);
  if (saved) {
    (void)emit_job_updated(app, saved.value());
    co_return;
  }
  // The answer the service gave, if any, stays with the job.
  GenerationJob fallback = mark_job_failed(
      queued, models::new_app_error_from_string(code::kDatabaseError, std::move(saved).error().message));
  // The raw answer is moved across, so an answer without a task id still reaches the store. The
  // second save's outcome is dropped, and this fallback job is not announced.
  fallback.rawResponse = std::move(result.rawResponse);
  auto again = co_await jobs.save_job(app.runtime().blocking(), std::move(fallback));
  (void)again;
}

// The remote task exists but its save failed for a reason other than a lock
// (a full disk, a read-only file): the job ends failed as any unsaved
// creation does, yet keeps the task's id and the service's answer, so that
// whoever reads it learns which remote task it was. Should that save fail
// too, the job stays as last stored and the task's id is on the standard
// error stream, from where the task can still be queried by hand.
asio::awaitable<void> store_unsaved_task(platform::AppHandle& app, const JobService& jobs, const GenerationJob& queued,
                                         const GenerationJob& created, const AppError& failure) {
  // Built from the queued job rather than the created one, so it ends failed with the database
  // error's message and carries over only the task id and the raw answer.
  GenerationJob failed =
      mark_job_failed(queued, models::new_app_error_from_string(code::kDatabaseError, failure.message));
  failed.tavikTaskId = created.tavikTaskId;
  failed.rawResponse = created.rawResponse;
  auto saved = co_await save_task_job(app, jobs, failed);
  // A failed save while the blocking pool is stopping is not reported.
  if (saved || app.runtime().blocking().stopping()) co_return;
  report_background_failure(
      "a created video task could not be stored: task " + reported_task_id(*created.tavikTaskId) + " of video job",
      created.id, saved.error());
}

asio::awaitable<void> store_creation_result(platform::AppHandle& app, const JobPollingService& registry,
                                            const JobService& jobs, const GenerationJob& queued, GenerationJob result) {
  // No task id means no remote task, so neither lock waiting nor auto-sync applies.
  if (!result.tavikTaskId) co_return co_await store_failed_creation(app, jobs, queued, std::move(result));
  // The remote task exists and only this save makes it known: another
  // program's lock on the database is waited out, for as long as it lasts,
  // rather than leave a queued job that nothing follows and the next start
  // calls a creation that never got a task.
  auto outcome = co_await save_outlasting_locks(app, jobs, result, &take_sync_save_fault);
  // An empty outcome ends here, with nothing further saved, announced or synced by this function.
  if (!outcome) co_return;
  if (!*outcome) co_return co_await store_unsaved_task(app, jobs, queued, result, outcome->error());
  const GenerationJob& stored = outcome->value();
  (void)emit_job_updated(app, stored);
  // A terminal status taken straight from the creation answer needs no sync; a failed settings
  // load likewise leaves the stored job without a sync loop.
  if (models::is_terminal(stored.status)) co_return;
  auto settings = load_settings(app);
  if (!settings) co_return;
  spawn_auto_sync(app, registry, std::move(settings).value(), jobs, stored);
}

}  // namespace

Result<Unit, TavikClientError> validate_video_frames(const models::VideoGenerationInput& input) {
  // Frame count and frame rate come as a pair; when neither is given, the input passes with no
  // further checks.
  if (input.numFrames.has_value() != input.frameRate.has_value()) {
    return make_err(decode_failure("视频总帧数和帧率必须同时提供"));
  }
  if (!input.numFrames) return Unit{};
  const std::uint32_t frames = *input.numFrames;
  // The checks run in this order: range, resolution cap, 8n+1 form, frame rate. Example: 241
  // frames at 1920×1080 is in range but exceeds the cap of 169, so the resolution message is
  // returned although 241 has the 8n+1 form.
  if (frames < 1 || frames > kMaxFrames) return make_err(decode_failure("视频总帧数必须在 1-441 之间"));
  // The cap applies only when both sides are given; otherwise any count in range passes this step.
  if (input.width && input.height) {
    const std::uint32_t cap = frame_cap(std::min(*input.width, *input.height));
    if (frames > cap) {
      return make_err(decode_failure("当前分辨率 " + std::to_string(*input.width) + "×" +
                                     std::to_string(*input.height) + " 下视频总帧数最多为 " + std::to_string(cap) +
                                     "。请调低视频时长或画面流畅度"));
    }
  }
  // Example: 81 % 8 is 1 and passes, while 80 or 82 fails.
  if (frames % 8 != 1) return make_err(decode_failure("视频总帧数必须满足 8n + 1，例如 81、121、241 或 441"));
  if (*input.frameRate < 1 || *input.frameRate > kMaxFrameRate) {
    return make_err(decode_failure("视频帧率必须在 1-60 FPS 之间"));
  }
  return Unit{};
}

Result<std::string, AppError> validate_png_data_url(std::string data_url) {
  // On success the base64 text after the prefix is returned, not the whole data URL.
  if (data_url.size() <= 21 || !data_url.starts_with(kPngDataUrlPrefix)) {
    return make_err(invalid_request("本地视频参考图没有被正确转换为 PNG Data URL"));
  }
  std::string base64 = data_url.substr(kPngDataUrlPrefix.size());
  auto decoded = platform::base64_decode(base64);
  if (!decoded) return make_err(invalid_request("本地视频参考图的 Base64 编码无效"));
  const auto& bytes = decoded.value();
  // Decoding must succeed and the decoded bytes must begin with kPngSignature; only those leading
  // bytes are checked.
  if (bytes.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return make_err(invalid_request("本地视频参考图的 PNG 数据无效"));
  }
  return base64;
}

asio::awaitable<Result<std::optional<std::string>, AppError>> prepare_video_reference_image(
    platform::BlockingPool& pool, std::shared_ptr<platform::DecodeBudget> budget, std::filesystem::path input_dir,
    const models::VideoGenerationInput& input) {
  const std::vector<std::string> local = collect_image_urls(input.localImagePath, input.localImagePaths);
  // Local paths take precedence: when any is given, the public URLs in input.image and
  // input.images are not looked at.
  if (local.empty()) {
    std::vector<std::string> urls = collect_image_urls(input.image, input.images);
    // More than one public URL is refused. A single one is passed through as it is, and none gives
    // an empty optional rather than an error.
    if (urls.size() > 1) co_return make_err(invalid_request(kManyPublicUrlsMessage));
    if (urls.empty()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::move(urls.front()));
  }
  // The count limit is checked before any file is read.
  if (local.size() > kMaxReferenceImages) co_return make_err(invalid_request(kTooManyImagesMessage));

  std::optional<Result<std::string, AppError>> data_url;
  // A single file is converted directly, while several are composed into one image first. Either
  // way, the data URL must pass validate_png_data_url.
  if (local.size() == 1) {
    data_url.emplace(co_await local_image_to_data_url(pool, std::move(budget), input_dir, local.front()));
  } else {
    data_url.emplace(co_await compose_local_images(pool, std::move(budget), input_dir, local));
  }
  if (!*data_url) co_return make_err(std::move(*data_url).error());
  auto base64 = validate_png_data_url(std::move(*data_url).value());
  if (!base64) co_return make_err(std::move(base64).error());
  co_return std::optional<std::string>(std::move(base64).value());
}

asio::awaitable<Result<GenerationJob, AppError>> create_video_task(platform::AppHandle& app, JobPollingService registry,
                                                                   JobService jobs,
                                                                   models::VideoGenerationInput input) {
  // The queued job is stored and announced before creation starts, so the caller gets it back at
  // once while the remote request runs in the spawned coroutine.
  auto saved = co_await jobs.save_job(app.runtime().blocking(), new_video_job(input));
  if (!saved) co_return make_err(std::move(saved).error());
  (void)emit_job_updated(app, saved.value());
  // The spawned coroutine takes registry, jobs, input and a copy of the saved job by value, so it
  // does not depend on this frame after the return below.
  app.runtime().spawn(
      run_video_task_creation(app, std::move(registry), std::move(jobs), saved.value(), std::move(input)));
  co_return std::move(saved).value();
}

asio::awaitable<void> run_video_task_creation(platform::AppHandle app, JobPollingService registry, JobService jobs,
                                              GenerationJob job, models::VideoGenerationInput input) {
  // An unexpected failure must not leave the job queued for ever: it ends
  // failed and announced like any other failed creation.
  std::optional<GenerationJob> result;
  std::string unexpected;
  try {
    // attempt_creation reports expected failures by returning a failed job; only an exception
    // leaves result empty.
    result = co_await attempt_creation(app, job, std::move(input));
  } catch (const std::exception& error) {
    unexpected = error.what();
  } catch (...) {
    unexpected = "unknown failure";
  }
  // The fallback starts from the original queued job, so nothing from a partial attempt is kept.
  if (!result) {
    result =
        mark_job_failed(job, models::new_app_error_from_string(code::kUnknownError, "创建视频任务失败: " + unexpected));
  }
  // Reached whether creation succeeded, failed or threw, so every queued job gets a stored
  // outcome.
  co_await store_creation_result(app, registry, jobs, job, std::move(*result));
}

}  // namespace tavik::services
