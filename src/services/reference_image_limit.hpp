#pragma once

#include <cstddef>
#include <string_view>

namespace tavik::services {

// How many reference images a generation or a video task takes, and the
// refusal a request with more of them gets.
inline constexpr std::size_t kMaxReferenceImages = 4;
inline constexpr std::string_view kTooManyImagesMessage = "最多支持 4 张输入图片";

}  // namespace tavik::services
