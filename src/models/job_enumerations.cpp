#include "models/job_enumerations.hpp"

namespace tavik::models {

namespace {
constexpr std::array<std::string_view, 6> kStatusLabels = {"草稿", "排队中", "生成中", "已完成", "失败", "已取消"};
}

std::string_view generation_status_label(GenerationStatus s) { return kStatusLabels[static_cast<std::size_t>(s)]; }

json::Value generation_mode_to_json_value(GenerationMode m) { return json::Value(std::string(json::enum_text(m))); }
json::Value generation_status_to_json_value(GenerationStatus s) {
  return json::Value(std::string(json::enum_text(s)));
}
json::Value video_sync_status_to_json_value(VideoSyncStatus s) {
  return json::Value(std::string(json::enum_text(s)));
}

Result<GenerationMode, json::Error> generation_mode_from_json_value(const json::Value& v) {
  return json::read_from_value<GenerationMode>(v);
}
Result<GenerationStatus, json::Error> generation_status_from_json_value(const json::Value& v) {
  return json::read_from_value<GenerationStatus>(v);
}
Result<VideoSyncStatus, json::Error> video_sync_status_from_json_value(const json::Value& v) {
  return json::read_from_value<VideoSyncStatus>(v);
}
Result<GenerationOutputType, json::Error> generation_output_type_from_json_value(const json::Value& v) {
  return json::read_from_value<GenerationOutputType>(v);
}

}  // namespace tavik::models
