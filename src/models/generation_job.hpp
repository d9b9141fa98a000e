/*
 * Declares the record of one generation job with its input, outputs, sync state and error, and the
 * field map used to read and write it as JSON. Only id, mode, provider, model, input, status,
 * outputs and the two timestamps must be present when read; all the rest may be missing.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/generation_error.hpp"
#include "models/generation_input.hpp"
#include "models/generation_output.hpp"
#include "models/job_enumerations.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::models {

// One generation request and its whole life. The record enforces no relation
// between its fields; the generation side keeps them consistent.
struct GenerationJob {
  std::string id;
  GenerationMode mode = GenerationMode::TextToImage;
  std::string provider;
  std::string model;
  GenerationInput input;
  // The remote task's id; it stays empty until a remote task exists for the job.
  std::optional<std::string> tavikTaskId;
  // A job built without a status starts as Draft.
  GenerationStatus status = GenerationStatus::Draft;
  // Set only for jobs with a remote synchronisation; the three sync fields after it are separate
  // optionals with no rule tying them together.
  std::optional<VideoSyncStatus> syncStatus;
  std::optional<std::string> syncStartedAt;
  std::optional<std::string> lastSyncedAt;
  std::optional<std::string> syncMessage;
  // Absent means no progress is known, which is different from a progress of zero.
  std::optional<double> progress;
  // Required in the record, unlike the lists of GenerationInput, so a stored job without an
  // outputs key fails to read.
  std::vector<GenerationOutput> outputs;
  std::optional<GenerationError> error;
  // Kept as arbitrary JSON and also compared by the equality below.
  std::optional<json::Value> rawResponse;
  // The timestamps are plain strings, and neither is parsed here.
  std::string createdAt;
  std::string updatedAt;

  bool operator==(const GenerationJob&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::GenerationJob> {
  using T = models::GenerationJob;
  static constexpr std::string_view name = "GenerationJob";
  // The order of the entries gives each field's place in the array form.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("mode", &T::mode), field("provider", &T::provider), field("model", &T::model),
      field("input", &T::input), field("tavikTaskId", &T::tavikTaskId, Presence::Optional), field("status", &T::status),
      field("syncStatus", &T::syncStatus, Presence::Optional),
      field("syncStartedAt", &T::syncStartedAt, Presence::Optional),
      field("lastSyncedAt", &T::lastSyncedAt, Presence::Optional),
      field("syncMessage", &T::syncMessage, Presence::Optional), field("progress", &T::progress, Presence::Optional),
      field("outputs", &T::outputs), field("error", &T::error, Presence::Optional),
      field("rawResponse", &T::rawResponse, Presence::Optional), field("createdAt", &T::createdAt),
      field("updatedAt", &T::updatedAt));
};
}  // namespace tavik::json
