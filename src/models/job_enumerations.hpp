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

json::Value generation_mode_to_json_value(GenerationMode m);
json::Value generation_status_to_json_value(GenerationStatus s);
json::Value video_sync_status_to_json_value(VideoSyncStatus s);

Result<GenerationMode, json::Error> generation_mode_from_json_value(const json::Value& v);
Result<GenerationStatus, json::Error> generation_status_from_json_value(const json::Value& v);
Result<VideoSyncStatus, json::Error> video_sync_status_from_json_value(const json::Value& v);
Result<GenerationOutputType, json::Error> generation_output_type_from_json_value(const json::Value& v);

}  // namespace tavik::models

namespace tavik::json {
template <>
struct EnumTexts<models::GenerationMode> {
  static constexpr std::array<std::string_view, 4> texts = {"text-to-image", "image-to-image", "text-to-video",
                                                            "image-to-video"};
};
template <>
struct EnumTexts<models::GenerationStatus> {
  static constexpr std::array<std::string_view, 6> texts = {"draft",     "queued", "running",
                                                            "succeeded", "failed", "cancelled"};
};
template <>
struct EnumTexts<models::VideoSyncStatus> {
  static constexpr std::array<std::string_view, 3> texts = {"auto-syncing", "paused", "sync-error"};
};
template <>
struct EnumTexts<models::GenerationOutputType> {
  static constexpr std::array<std::string_view, 2> texts = {"image", "video"};
};
}  // namespace tavik::json
