#pragma once

#include <array>
#include <string_view>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The declaration order is significant: it orders the texts in the message for
// an unrecognised text, and a status's position selects its label.
enum class GenerationMode { TextToImage, ImageToImage, TextToVideo, ImageToVideo };
enum class GenerationStatus { Draft, Queued, Running, Succeeded, Failed, Cancelled };
enum class VideoSyncStatus { AutoSyncing, Paused, SyncError };
enum class GenerationOutputType { Image, Video };

// Succeeded, failed and cancelled jobs have ended.
constexpr bool is_terminal(GenerationStatus s) { return static_cast<int>(s) >= 3; }
// The Chinese name of a status, used where a message names a job's status.
std::string_view generation_status_label(GenerationStatus s);

}  // namespace tavik::models

namespace tavik::json {
template <>
struct EnumTexts<models::GenerationMode> {
  static constexpr std::string_view name = "GenerationMode";
  static constexpr std::array<std::string_view, 4> texts = {"text-to-image", "image-to-image", "text-to-video",
                                                            "image-to-video"};
};
template <>
struct EnumTexts<models::GenerationStatus> {
  static constexpr std::string_view name = "GenerationStatus";
  static constexpr std::array<std::string_view, 6> texts = {"draft",     "queued", "running",
                                                            "succeeded", "failed", "cancelled"};
};
template <>
struct EnumTexts<models::VideoSyncStatus> {
  static constexpr std::string_view name = "VideoSyncStatus";
  static constexpr std::array<std::string_view, 3> texts = {"auto-syncing", "paused", "sync-error"};
};
template <>
struct EnumTexts<models::GenerationOutputType> {
  static constexpr std::string_view name = "GenerationOutputType";
  static constexpr std::array<std::string_view, 2> texts = {"image", "video"};
};
}  // namespace tavik::json
