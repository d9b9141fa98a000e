#pragma once

#include <cstdint>
#include <span>

namespace tavik {

inline constexpr std::uint32_t kDefaultWindowIconSize = 16;

// The small rendition of the application icon that the window shows from its
// creation until set-up replaces it: 16 × 16 pixels of 8-bit RGBA, rows top
// to bottom. Rendered from the application icon while the program is built.
std::span<const std::uint8_t> default_window_icon_rgba();

}  // namespace tavik
