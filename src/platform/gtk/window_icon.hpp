#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace tavik::platform::gtk {

// The sizes of the icon list, largest first. X11 window managers ignore an
// icon above 256 × 256 without a word, so the list is topped there.
inline constexpr int kIconSizes[] = {256, 128, 64, 48, 32, 16};

// Decodes `image` (PNG, JPEG or WebP, told by its content) with the
// program's own decoders, converts it to 8-bit RGBA and sets the icon list
// scaled from it on `window`. The error is the decoder's text.
Result<Unit, std::string> set_window_icon(GtkWindow* window, std::span<const std::uint8_t> image);

// Sets a picture that is already 8-bit RGBA (rows top to bottom, no padding)
// as the window's only icon. Pixels of another size than width × height × 4
// are refused.
Result<Unit, std::string> set_window_icon_rgba(GtkWindow* window, std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba);

}  // namespace tavik::platform::gtk
