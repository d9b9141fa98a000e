/*
 * Builds the jobs and outputs the service stores. New image, video and remote-task jobs each get a
 * fresh UUID, the fixed provider name and timestamps, and the image and video modes are picked by
 * whether any reference image is given. Remote answers come in through map_remote_status and
 * output_from_candidate, and crashes or errors through mark_job_failed. collect_image_urls merges
 * a single image field and a list of them into one ordered list without repeats.
 */
#include "services/job_construction.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/ascii_text.hpp"
#include "platform/text/time_text.hpp"
#include "platform/text/unicode_trim.hpp"
#include "platform/text/uuid.hpp"

namespace tavik::services {

namespace {

using platform::is_blank_unicode;
using platform::trim_unicode_whitespace;

// Blank means empty or only Unicode whitespace; an empty list yields false.
bool any_not_blank(const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [](const std::string& s) { return !is_blank_unicode(s); });
}

bool present_not_blank(const std::optional<std::string>& text) { return text && !is_blank_unicode(*text); }

template <class Input>
bool has_reference_images(const Input& input) {
  // Four fields count: a remote image or a local path, each single or listed. A list such as {"
  // ", ""} counts as no image, so such a request makes a text-to-image or text-to-video job.
  return present_not_blank(input.image) || any_not_blank(input.images) || present_not_blank(input.localImagePath) ||
         any_not_blank(input.localImagePaths);
}

// Fields not set here keep the GenerationJob defaults. The clock is read once and copied into
// updatedAt, so a new job's two times are equal rather than a tick apart.
models::GenerationJob blank_job(models::GenerationMode mode, std::string model, models::GenerationStatus status) {
  models::GenerationJob job;
  job.id = platform::new_uuid_v4();
  job.mode = mode;
  job.provider = std::string(kJobProvider);
  job.model = std::move(model);
  job.status = status;
  job.createdAt = now_rfc3339();
  job.updatedAt = job.createdAt;
  return job;
}

// What image and video jobs keep of their request alike: the prompts, the
// reference images and the seed.
template <class Input>
void keep_common_input(models::GenerationInput& stored, const Input& input) {
  // The fields are copied untrimmed, blank entries included; only the mode test ignores blanks.
  stored.prompt = input.prompt;
  stored.negativePrompt = input.negativePrompt;
  stored.imageUrl = input.image;
  stored.localImagePath = input.localImagePath;
  stored.imageUrls = input.images;
  stored.localImagePaths = input.localImagePaths;
  stored.seed = input.seed;
}

}  // namespace

std::string now_rfc3339() { return platform::now_utc_text(); }

models::GenerationJob new_image_job(const models::ImageGenerationInput& input) {
  using models::GenerationMode;
  models::GenerationJob job =
      blank_job(has_reference_images(input) ? GenerationMode::ImageToImage : GenerationMode::TextToImage, input.model,
                models::GenerationStatus::Running);
  // Video jobs never set progress here; only image jobs start at 0.
  job.progress = 0.0;
  keep_common_input(job.input, input);
  job.input.size = input.size;
  return job;
}

models::GenerationJob new_video_job(const models::VideoGenerationInput& input) {
  using models::GenerationMode;
  models::GenerationJob job =
      blank_job(has_reference_images(input) ? GenerationMode::ImageToVideo : GenerationMode::TextToVideo, input.model,
                models::GenerationStatus::Queued);
  keep_common_input(job.input, input);
  models::GenerationInput& stored = job.input;
  stored.width = input.width;
  stored.height = input.height;
  stored.numFrames = input.numFrames;
  stored.frameRate = input.frameRate;
  return job;
}

models::GenerationJob new_job_for_remote_task(const GenerationContext& context, std::string_view task_id,
                                              std::string_view time) {
  models::GenerationJob job;
  job.id = platform::new_uuid_v4();
  job.mode = models::GenerationMode::TextToVideo;
  job.provider = std::string(kJobProvider);
  job.model = context.default_video_model;
  // Only the task id is trimmed; the given time is used as it is for both createdAt and updatedAt,
  // and the clock is not read.
  job.tavikTaskId = std::string(trim_unicode_whitespace(task_id));
  job.status = models::GenerationStatus::Running;
  job.syncStatus = models::VideoSyncStatus::Paused;
  job.syncMessage = std::string(kNotSyncedMessage);
  job.createdAt = std::string(time);
  job.updatedAt = std::string(time);
  return job;
}

models::GenerationJob mark_job_failed(models::GenerationJob job, models::AppError error) {
  job.status = models::GenerationStatus::Failed;
  // The error is taken by value, so its code, message and detail are moved into the job rather
  // than copied.
  job.error = models::GenerationError{std::move(error.code), std::move(error.message), std::move(error.detail)};
  job.updatedAt = now_rfc3339();
  return job;
}

models::GenerationStatus map_remote_status(const std::optional<std::string>& text, models::GenerationStatus fallback) {
  if (!text) return fallback;
  // Text holding only whitespace is treated as if it were absent.
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return fallback;
  // Worked example: " In_Progress " is trimmed to "In_Progress" and lowered to "in_progress",
  // which maps to Running. "paused" is in no entry, so it gets the fallback.
  const std::string key = platform::ascii_lower(trimmed);
  using S = models::GenerationStatus;
  struct Entry {
    std::string_view text;
    S status;
  };
  // The table has fourteen entries, searched in order, with exact matches only. Both spellings of
  // cancelled map to Cancelled.
  static constexpr std::array<Entry, 14> kTable = {{
      {"queued", S::Queued},
      {"pending", S::Queued},
      {"created", S::Queued},
      {"running", S::Running},
      {"processing", S::Running},
      {"in_progress", S::Running},
      {"done", S::Succeeded},
      {"success", S::Succeeded},
      {"succeeded", S::Succeeded},
      {"completed", S::Succeeded},
      {"failed", S::Failed},
      {"error", S::Failed},
      {"canceled", S::Cancelled},
      {"cancelled", S::Cancelled},
  }};
  for (const Entry& entry : kTable) {
    if (entry.text == key) return entry.status;
  }
  return fallback;
}

models::GenerationOutput output_from_candidate(std::string_view job_id, models::GenerationOutputType type,
                                               OutputCandidate candidate, std::string_view created_at) {
  models::GenerationOutput output;
  output.id = platform::new_uuid_v4();
  output.jobId = std::string(job_id);
  output.outputType = type;
  output.remoteUrl = std::move(candidate.url);
  // Metadata is attached only when a base64 payload or a MIME type arrived. In that case both keys
  // are written, and the missing one is stored as JSON null.
  if (candidate.b64_json || candidate.mime_type) {
    json::Value metadata = json::Value::object();
    metadata["b64Json"] = candidate.b64_json ? json::Value(std::move(*candidate.b64_json)) : json::Value();
    metadata["mimeType"] = candidate.mime_type ? json::Value(std::move(*candidate.mime_type)) : json::Value();
    output.metadata = std::move(metadata);
  }
  output.createdAt = std::string(created_at);
  return output;
}

std::vector<std::string> collect_image_urls(const std::optional<std::string>& single,
                                            const std::vector<std::string>& list) {
  std::vector<std::string> result;
  // The trimmed text is stored, not the original.
  if (single && !is_blank_unicode(*single)) result.emplace_back(trim_unicode_whitespace(*single));
  for (const std::string& entry : list) {
    const std::string_view trimmed = trim_unicode_whitespace(entry);
    if (trimmed.empty()) continue;
    // Repeats are compared after trimming and against the single text too, so with single " a "
    // and the list {"a", "b ", "b"} the result is {"a", "b"}. The linear search makes this
    // quadratic in the list's length.
    if (std::find(result.begin(), result.end(), trimmed) != result.end()) continue;
    result.emplace_back(trimmed);
  }
  return result;
}

}  // namespace tavik::services
