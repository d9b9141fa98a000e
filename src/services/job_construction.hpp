#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/app_error.hpp"
#include "models/generation_job.hpp"
#include "models/image_generation_input.hpp"
#include "models/job_enumerations.hpp"
#include "models/video_generation_input.hpp"
#include "services/generation_context.hpp"
#include "services/tavik_api_payloads.hpp"

namespace tavik::services {

// The provider every job of this client names.
inline constexpr std::string_view kJobProvider = "tavik-ai";
// The sync message of a job made for a remote task nobody synchronises yet.
inline constexpr std::string_view kNotSyncedMessage = "该任务尚未开启自动同步";

// The time text of every stored time: UTC, RFC 3339, "+00:00" offset.
std::string now_rfc3339();

// A new running image job (progress 0): "image-to-image" when any reference
// image or local path is not blank, else "text-to-image". The input is
// copied as it came; `n` is kept nowhere.
models::GenerationJob new_image_job(const models::ImageGenerationInput& input);
// A new queued video job, "image-to-video" or "text-to-video" by the same test.
models::GenerationJob new_video_job(const models::VideoGenerationInput& input);
// A paused text-to-video job for a remote task without a local job.
models::GenerationJob new_job_for_remote_task(const GenerationContext& context, std::string_view task_id,
                                              std::string_view time);

// Status "failed", the error in place of any earlier one, a new updatedAt;
// nothing else changes.
models::GenerationJob mark_job_failed(models::GenerationJob job, models::AppError error);

// The status of a remote status text (trimmed, ASCII letters lowered), or
// the fallback for a text that is absent, blank or unknown.
models::GenerationStatus map_remote_status(const std::optional<std::string>& text, models::GenerationStatus fallback);

// An output of the job made from a candidate of an answer; the candidate's
// own type is not used.
models::GenerationOutput output_from_candidate(std::string_view job_id, models::GenerationOutputType type,
                                               OutputCandidate candidate, std::string_view created_at);

// The single text (when not blank) and then the list's entries, trimmed,
// without blanks or repeats, first occurrence kept.
std::vector<std::string> collect_image_urls(const std::optional<std::string>& single,
                                            const std::vector<std::string>& list);

}  // namespace tavik::services
