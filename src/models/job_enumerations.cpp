/*
 * Maps each generation status to the label that is shown for it.
 */
#include "models/job_enumerations.hpp"

namespace tavik::models {

namespace {
constexpr std::array<std::string_view, 6> kStatusLabels = {"草稿", "排队中", "生成中", "已完成", "失败", "已取消"};
}

// The enumerator's value indexes the array, so the labels must follow the order of
// GenerationStatus's enumerators.
std::string_view generation_status_label(GenerationStatus s) { return kStatusLabels[static_cast<std::size_t>(s)]; }

}  // namespace tavik::models
