#include "commands/generation_commands.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/async/runtime.hpp"
#include "platform/text/unicode_trim.hpp"
#include "services/generation_context.hpp"
#include "services/generation_service.hpp"
#include "services/inline_output_data.hpp"
#include "services/job_construction.hpp"
#include "services/job_failure_guard.hpp"
#include "services/output_downloads.hpp"
#include "services/save_outlasting_locks.hpp"
#include "services/settings_file_store.hpp"

namespace tavik::commands {

namespace {

namespace code = models::error_code;
using models::AppError;
using models::GenerationJob;

constexpr std::string_view kImageRunCrashPrefix = "图片生成任务异常终止: ";

AppError settings_error(std::string message) {
  return models::new_app_error_from_string(code::kInvalidSettings, std::move(message));
}

// The job the run ends with: succeeded (downloads done when they are on), or
// the job as the command saved it marked failed.
asio::awaitable<GenerationJob> generate_outcome(platform::AppHandle& app, const GenerationJob& saved_job,
                                                models::ImageGenerationInput input) {
  platform::BlockingPool& pool = app.runtime().blocking();
  auto settings = services::load_settings(app);
  if (!settings) co_return services::mark_job_failed(saved_job, settings_error(std::move(settings).error()));
  auto context = services::build_generation_context(app, settings.value());
  if (!context) co_return services::mark_job_failed(saved_job, std::move(context).error());

  auto requested = co_await services::request_images(pool, context.value(), saved_job, std::move(input));
  if (!requested) co_return services::mark_job_failed(saved_job, std::move(requested).error());
  GenerationJob job = std::move(requested).value();
  co_await services::download_job_outputs(pool, context.value(), job);
  co_return job;
}

// The final save and announcement. The downloaded files belong to the job
// only once this save lands, so another program's lock on the database is
// waited out rather than taken for a failure. A job whose final save fails
// otherwise would stay "running" forever (and could never be deleted), so it
// is stored once more as failed with the save's error. Should the program
// end while it waits, the next start ends the job as interrupted.
asio::awaitable<void> store_final_job(platform::AppHandle& app, const services::JobService& job_service,
                                      const GenerationJob& saved_job, const GenerationJob& finished) {
  platform::BlockingPool& pool = app.runtime().blocking();
  auto outcome = co_await services::save_outlasting_locks(app, job_service, finished);
  if (!outcome) co_return;
  auto stored = std::move(*outcome);
  if (!stored) {
    AppError failure = models::new_app_error_from_string(code::kDatabaseError, std::move(stored).error().message);
    GenerationJob failed = services::mark_job_failed(saved_job, std::move(failure));
    stored = co_await job_service.save_job(pool, std::move(failed));
    if (!stored) co_return;
  }
  // A failed announcement changes nothing: the page reads the store again.
  (void)services::emit_job_updated(app, stored.value());
}

}  // namespace

asio::awaitable<Result<GenerationJob, AppError>> generate_image(platform::AppHandle& app,
                                                                services::JobService job_service,
                                                                models::ImageGenerationInput input) {
  GenerationJob job = services::new_image_job(input);
  auto saved = co_await job_service.save_job(app.runtime().blocking(), std::move(job));
  if (!saved) co_return make_err(std::move(saved).error());
  (void)services::emit_job_updated(app, saved.value());
  app.runtime().spawn(run_image_generation(app, job_service, saved.value(), std::move(input)));
  co_return std::move(saved).value();
}

asio::awaitable<void> run_image_generation(platform::AppHandle app, services::JobService job_service,
                                           GenerationJob saved_job, models::ImageGenerationInput input) {
  try {
    auto work = generate_outcome(app, saved_job, std::move(input));
    GenerationJob finished = co_await services::guard_job_outcome(std::move(work), saved_job, kImageRunCrashPrefix);
    co_await store_final_job(app, job_service, saved_job, finished);
  } catch (...) {
    // Out of memory while storing: nothing further can be done here.
  }
}

asio::awaitable<Result<GenerationJob, AppError>> retry_job_downloads(platform::AppHandle& app,
                                                                     services::JobService job_service,
                                                                     GenerationJob job) {
  auto settings = services::load_settings(app);
  if (!settings) co_return make_err(settings_error(std::move(settings).error()));
  auto context = services::build_generation_context(app, settings.value());
  if (!context) co_return make_err(std::move(context).error());

  // A picture sent inline whose file could not be written yet is retried as
  // a failed download is, and, being already here, whatever automatic
  // download says: only fetching addresses waits for that setting.
  const bool has_remote =
      std::any_of(job.outputs.begin(), job.outputs.end(),
                  [](const models::GenerationOutput& output) { return output.remoteUrl.has_value(); });
  const bool has_inline = std::any_of(
      job.outputs.begin(), job.outputs.end(),
      [](const models::GenerationOutput& output) { return services::inline_output_data(output) != nullptr; });
  if (!has_remote && !has_inline) {
    co_return make_err(models::new_app_error(code::kInvalidRequest, kNothingToRetryMessage));
  }
  if (!context->download && !has_inline) {
    co_return make_err(models::new_app_error(code::kInvalidSettings, kAutoDownloadOffMessage));
  }

  // The earlier download error is answered by what this run makes of each
  // output: written ones leave it, failed ones say again why they failed,
  // and an address left untried (automatic download is off) has no more
  // file than before, so its failure stands.
  const bool download_failed_before = job.error && job.error->code == code::kDownloadFailed;
  if (download_failed_before) job.error.reset();
  platform::BlockingPool& pool = app.runtime().blocking();
  const services::OutputOutcomes outcomes = co_await services::download_job_outputs(pool, context.value(), job);
  if (download_failed_before) {
    if (auto still = services::output_outcomes_error(outcomes, kAutoDownloadOffMessage)) job.error = std::move(still);
  }
  job.updatedAt = services::now_rfc3339();
  co_return co_await job_service.save_job(pool, std::move(job));
}

asio::awaitable<Result<GenerationJob, AppError>> retry_stored_job_downloads(platform::AppHandle& app,
                                                                            services::JobService job_service,
                                                                            std::string job_id) {
  const std::string_view trimmed = platform::trim_unicode_whitespace(job_id);
  if (trimmed.empty()) co_return make_err(models::new_app_error(code::kInvalidRequest, kBlankRetryJobIdMessage));
  auto stored = co_await job_service.find_job_by_id(app.runtime().blocking(), std::string(trimmed));
  if (!stored) co_return make_err(std::move(stored).error());
  if (!stored.value()) co_return make_err(models::new_app_error(code::kInvalidRequest, kRetryJobNotFoundMessage));
  co_return co_await retry_job_downloads(app, std::move(job_service), std::move(*stored.value()));
}

}  // namespace tavik::commands
