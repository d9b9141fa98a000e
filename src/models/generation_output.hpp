/*
 * Declares one file produced by a job and the field map that reads and writes it as JSON. Only id,
 * jobId, outputType and createdAt must be present; the addresses, paths and metadata may be
 * missing.
 */
#pragma once

#include <optional>
#include <string>

#include "models/job_enumerations.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::models {

// One file a job produced, known by its remote address and, once downloaded,
// by its local path.
struct GenerationOutput {
  std::string id;
  // The id of the job that owns this output.
  std::string jobId;
  GenerationOutputType outputType = GenerationOutputType::Image;
  // Both the address and the local path are optional, so an output may have one, both or neither.
  std::optional<std::string> remoteUrl;
  std::optional<std::string> localPath;
  std::optional<std::string> thumbnailPath;
  // Arbitrary JSON, read and written unchanged.
  std::optional<json::Value> metadata;
  std::string createdAt;

  bool operator==(const GenerationOutput&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::GenerationOutput> {
  using T = models::GenerationOutput;
  // The record's name, used where reading needs to name the expected record.
  static constexpr std::string_view name = "GenerationOutput";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("jobId", &T::jobId), field("outputType", &T::outputType),
      field("remoteUrl", &T::remoteUrl, Presence::Optional), field("localPath", &T::localPath, Presence::Optional),
      field("thumbnailPath", &T::thumbnailPath, Presence::Optional),
      field("metadata", &T::metadata, Presence::Optional), field("createdAt", &T::createdAt));
};
}  // namespace tavik::json
