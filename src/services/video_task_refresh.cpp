/*
 * Reads one status answer of a remote video task and folds it into a local generation job.
 * refresh_video_task fetches the answer and parses it. read_video_task_answer pulls status,
 * progress, video address and error text out of it by key search, and resolve_video_outputs cuts
 * the job's outputs down to the one matching that address. The job's error, sync fields and raw
 * answer are then rewritten from this answer alone. A succeeded job is passed to
 * download_job_outputs; the job is returned unsaved.
 */
#include "services/video_task_refresh.hpp"

#include <array>
#include <utility>

#include "models/job_enumerations.hpp"
#include "platform/http/url_path_segment.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/unicode_trim.hpp"
#include "platform/text/uuid.hpp"
#include "services/job_construction.hpp"
#include "services/output_downloads.hpp"
#include "services/refine_tavik_error.hpp"
#include "services/tavik_api_client.hpp"
#include "services/tavik_api_payloads.hpp"

namespace tavik::services {

namespace {

using models::GenerationJob;
using models::GenerationStatus;

constexpr std::array<std::string_view, 2> kStatusKeys = {"status", "state"};
constexpr std::array<std::string_view, 3> kProgressKeys = {"progress", "percent", "percentage"};
constexpr std::array<std::string_view, 6> kVideoAddressKeys = {
    "revised_from_video_id", "video_url", "videoUrl", "url", "output", "result"};
constexpr std::array<std::string_view, 4> kErrorTextKeys = {"error", "message", "error_message", "errorMessage"};

// Answers are read by our own reader, which limits nesting; this bounds the
// walk for values built elsewhere.
constexpr int kMaxRefreshWalkDepth = 160;

bool is_absolute_web_address(std::string_view text) { return parse_remote_output_url(text).ok(); }

// The same walk as find_text_by_keys (an object's own keys in list order
// before its children, children in key order), taking only usable
// addresses.
std::optional<std::string> find_address(const json::Value& value, int depth) {
  // Depth counts nesting levels from the answer's root, so a value nested deeper than the limit
  // ends that branch of the walk with no address instead of growing the stack further.
  if (depth > kMaxRefreshWalkDepth) return std::nullopt;
  if (value.is_object()) {
    for (std::string_view key : kVideoAddressKeys) {
      auto it = value.find(key);
      // A key holding a non-string, or a string that is blank after trimming or refused by
      // parse_remote_output_url, is passed over and the next key in the list is tried.
      if (it == value.end() || !it->is_string()) continue;
      const std::string_view trimmed = platform::trim_unicode_whitespace(it->get_ref<const std::string&>());
      if (!trimmed.empty() && is_absolute_web_address(trimmed)) return std::string(trimmed);
    }
    // Children are searched only after none of the object's own keys gave an address, so an
    // address at an outer level wins over one nested inside it.
    for (const auto& [key, child] : value.items()) {
      (void)key;
      if (auto found = find_address(child, depth + 1)) return found;
    }
  } else if (value.is_array()) {
    for (const json::Value& child : value) {
      if (auto found = find_address(child, depth + 1)) return found;
    }
  }
  return std::nullopt;
}

models::GenerationError job_error(std::string_view code, std::string message) {
  return models::GenerationError{std::string(code), std::move(message), std::nullopt};
}

models::AppError refined(TavikClientError error) { return refine_tavik_error_code(std::move(error)); }

}  // namespace

VideoTaskReading read_video_task_answer(const json::Value& answer) {
  VideoTaskReading reading;
  reading.status = find_text_by_keys(answer, KeyList(kStatusKeys));
  reading.progress = find_number_by_keys(answer, KeyList(kProgressKeys));
  reading.video_url = find_address(answer, 0);
  // The output-candidate search runs only as a fallback, and its candidates must pass the same
  // address check, so a candidate without a URL, or with one the parser refuses, is skipped.
  if (!reading.video_url) {
    for (auto& candidate : extract_remote_outputs(answer, models::GenerationOutputType::Video)) {
      if (candidate.url && is_absolute_web_address(*candidate.url)) {
        reading.video_url = std::move(candidate.url);
        break;
      }
    }
  }
  // Any string under these keys is taken whatever the task status says; refresh_video_task decides
  // what it means for the job.
  reading.error_text = find_text_by_keys(answer, KeyList(kErrorTextKeys));
  return reading;
}

bool is_legacy_encoding_error(std::string_view text) {
  // ascii_lower changes only ASCII letters, so "Incorrect Padding" matches while other bytes are
  // compared as they are.
  return platform::ascii_lower(text).find("incorrect padding") != std::string::npos;
}

std::string remote_failure_message(std::string_view text) {
  if (is_legacy_encoding_error(text)) return std::string(kLegacyEncodingMessage);
  return std::string(text);
}

std::vector<models::GenerationOutput> resolve_video_outputs(std::string_view job_id,
                                                            const std::vector<models::GenerationOutput>& outputs,
                                                            const std::optional<std::string>& video_url,
                                                            std::string_view time) {
  // Returning the vector unchanged keeps earlier outputs, and anything recorded on them, when an
  // answer carries no address yet.
  if (!video_url) return outputs;
  for (const auto& output : outputs) {
    if (output.remoteUrl && *output.remoteUrl == *video_url) return {output};
  }
  // No output carries this address, so a new one is built with a fresh random id on each such
  // call, and the outputs held before are dropped.
  models::GenerationOutput fresh;
  fresh.id = platform::new_uuid_v4();
  fresh.jobId = std::string(job_id);
  fresh.outputType = models::GenerationOutputType::Video;
  fresh.remoteUrl = *video_url;
  fresh.createdAt = std::string(time);
  return {std::move(fresh)};
}

asio::awaitable<Result<GenerationJob, models::AppError>> refresh_video_task(platform::BlockingPool& pool,
                                                                            const GenerationContext& context,
                                                                            std::string task_id,
                                                                            std::optional<GenerationJob> job) {
  // The trimmed id is used in the path and stored on the job; an id that is empty or all
  // whitespace is refused before any request is sent.
  const std::string trimmed_id(platform::trim_unicode_whitespace(task_id));
  if (trimmed_id.empty()) {
    co_return make_err(refined(TavikClientError{TavikClientError::Decode{std::string(kBlankTaskIdMessage)}}));
  }

  // The id is outside text: encoded as one segment, it can neither climb out
  // of /videos/ nor start a query of its own.
  std::string path = "/videos/" + platform::encode_path_segment(trimmed_id);
  // Transport, status and parse failures each go through refine_tavik_error_code, so the caller
  // sees refined codes rather than the client's intermediate ones.
  auto sent = co_await context.api_client.get_response(std::move(path));
  if (!sent) co_return make_err(refined(std::move(sent).error()));
  platform::HttpResponse response = std::move(sent).value();
  auto answer = co_await parse_api_response(std::move(response));
  if (!answer) co_return make_err(refined(std::move(answer).error()));
  json::Value body = std::move(answer).value();

  VideoTaskReading reading = read_video_task_answer(body);
  const std::string now = now_rfc3339();
  // A job passed in is updated in place; without one, a new job is built for the task. The same
  // timestamp is used for every time field set below.
  GenerationJob updated = job ? std::move(*job) : new_job_for_remote_task(context, task_id, now);
  updated.tavikTaskId = trimmed_id;
  // Running is the fallback passed to map_remote_status, used for an answer without a status.
  updated.status = map_remote_status(reading.status, GenerationStatus::Running);
  updated.lastSyncedAt = now;
  // Progress is overwritten even when the answer has none, so an earlier value is cleared.
  updated.progress = reading.progress;
  updated.outputs = resolve_video_outputs(updated.id, updated.outputs, reading.video_url, now);

  // Text from the answer wins even when the status is not failed. A failed status without text
  // gets the fixed message. Otherwise any earlier error is cleared, so a task that reads fine
  // again loses its old error.
  if (reading.error_text) {
    updated.error = is_legacy_encoding_error(*reading.error_text)
                        ? job_error(models::error_code::kLegacyVideoImageEncoding, std::string(kLegacyEncodingMessage))
                        : job_error(models::error_code::kTaskFailed, *reading.error_text);
  } else if (updated.status == GenerationStatus::Failed) {
    updated.error = job_error(models::error_code::kTaskFailed, std::string(kRemoteTaskFailedMessage));
  } else {
    updated.error.reset();
  }
  // A succeeded status with no output address keeps its status, but the error records that there
  // is nothing to download.
  if (updated.status == GenerationStatus::Succeeded && !updated.error) {
    bool any_address = false;
    for (const auto& output : updated.outputs) any_address = any_address || output.remoteUrl.has_value();
    if (!any_address)
      updated.error = job_error(models::error_code::kDownloadFailed, std::string(kNoVideoAddressMessage));
  }
  updated.rawResponse = std::move(body);
  // Once the status is terminal, the sync fields are cleared, so no auto-sync state stays on a
  // finished job.
  if (models::is_terminal(updated.status)) {
    updated.syncStatus.reset();
    updated.syncStartedAt.reset();
    updated.syncMessage.reset();
  }
  updated.updatedAt = now;
  // Called for every Succeeded status, including the case where the no-address error was just set.
  if (updated.status == GenerationStatus::Succeeded) co_await download_job_outputs(pool, context, updated);
  co_return updated;
}

}  // namespace tavik::services
