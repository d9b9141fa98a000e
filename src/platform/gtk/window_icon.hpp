#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tavik::platform::gtk {

// The sizes of the icon list, largest first. X11 window managers ignore an
// icon above 256 × 256 without a word, so the list is topped there.
inline constexpr int kIconSizes[] = {256, 128, 64, 48, 32, 16};

// The scaled pictures of one icon list, largest first.
class WindowIconList {
 public:
  // Takes over the reference of `owned`.
  void add(GdkPixbuf* owned) { pictures_.emplace_back(owned); }
  // Sets the list on `window`; main thread only.
  void apply(GtkWindow* window) const;

 private:
  struct Unref {
    void operator()(GdkPixbuf* picture) const { g_object_unref(picture); }
  };
  std::vector<std::unique_ptr<GdkPixbuf, Unref>> pictures_;
};

// Decodes `image` (PNG, JPEG or WebP, told by its content) with the
// program's own decoders, converts it to 8-bit RGBA and scales the icon list
// from it. Touches no window, so any thread may do it. The error is the
// decoder's text.
Result<WindowIconList, std::string> scale_window_icons(std::span<const std::uint8_t> image);

// scale_window_icons, then the list set on `window`.
Result<Unit, std::string> set_window_icon(GtkWindow* window, std::span<const std::uint8_t> image);

// The icon list of one image, scaled on a thread of its own from the moment
// this is made. The window gets its full-size icon while WebKit starts its
// processes, and decoding and scaling then would take processor time from
// them; made before the toolkit and WebKit start, the list is ready by then.
class PreparedWindowIcon {
 public:
  explicit PreparedWindowIcon(std::span<const std::uint8_t> image);

  // The list when `image` is the very bytes this was made from (the same
  // place and size); nothing otherwise, or when the list was taken before.
  std::optional<Result<WindowIconList, std::string>> take(std::span<const std::uint8_t> image);

 private:
  std::span<const std::uint8_t> image_;
  std::future<Result<WindowIconList, std::string>> list_;
};

// Sets a picture that is already 8-bit RGBA (rows top to bottom, no padding)
// as the window's only icon. Pixels of another size than width × height × 4
// are refused.
Result<Unit, std::string> set_window_icon_rgba(GtkWindow* window, std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba);

}  // namespace tavik::platform::gtk
