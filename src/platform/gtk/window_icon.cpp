#include "platform/gtk/window_icon.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/image/image_decoder.hpp"
#include "platform/image/rgba_conversion.hpp"

namespace tavik::platform::gtk {

namespace {

// The pixels are copied into the buffer: gdk-pixbuf's own loaders are not
// used at all, since they find their formats through the system's MIME
// database, which a minimal system may not have.
GdkPixbuf* pixbuf_from_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                static_cast<int>(height), static_cast<int>(width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

bool rgba_fits(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  constexpr std::uint32_t kMaxSide = 1u << 14;
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         rgba.size() == static_cast<std::size_t>(width) * height * 4;
}

}  // namespace

void WindowIconList::apply(GtkWindow* window) const {
  GList* icons = nullptr;
  // The window takes references of its own.
  for (const auto& picture : pictures_) icons = g_list_append(icons, picture.get());
  gtk_window_set_icon_list(window, icons);
  g_list_free(icons);
}

Result<WindowIconList, std::string> scale_window_icons(std::span<const std::uint8_t> image) {
  auto decoded = decode_image(image);
  if (!decoded) return make_err(std::move(decoded).error());
  const ImageBuffer rgba = to_rgba8(*decoded);
  if (!rgba_fits(rgba.width, rgba.height, rgba.pixels)) return make_err(std::string("the icon is too large"));
  GdkPixbuf* full = pixbuf_from_rgba(rgba.width, rgba.height, rgba.pixels);

  const int width = gdk_pixbuf_get_width(full);
  const int height = gdk_pixbuf_get_height(full);
  const int longest = std::max(width, height);
  WindowIconList list;
  for (int size : kIconSizes) {
    if (size > longest && size != kIconSizes[std::size(kIconSizes) - 1]) continue;
    const int scaled_width = std::max(1, width * size / longest);
    const int scaled_height = std::max(1, height * size / longest);
    list.add(gdk_pixbuf_scale_simple(full, scaled_width, scaled_height, GDK_INTERP_BILINEAR));
  }
  g_object_unref(full);
  return list;
}

Result<Unit, std::string> set_window_icon(GtkWindow* window, std::span<const std::uint8_t> image) {
  auto list = scale_window_icons(image);
  if (!list) return make_err(std::move(list).error());
  list->apply(window);
  return Unit{};
}

PreparedWindowIcon::PreparedWindowIcon(std::span<const std::uint8_t> image) : image_(image) {
  // The picture class is made here, before the thread starts, and kept for
  // the process. Made lazily on the thread, it could deadlock the toolkit's
  // start on the main thread: a widget class being made there holds GLib's
  // class lock and waits for the picture type, while the thread, registering
  // that type, waits for the class lock.
  g_type_class_ref(GDK_TYPE_PIXBUF);
  try {
    list_ = std::async(std::launch::async, [image] { return scale_window_icons(image); });
  } catch (const std::system_error&) {
    // Without a thread of its own the icon is decoded when it is set.
  }
}

std::optional<Result<WindowIconList, std::string>> PreparedWindowIcon::take(std::span<const std::uint8_t> image) {
  if (!list_.valid() || image.data() != image_.data() || image.size() != image_.size()) return std::nullopt;
  return list_.get();
}

Result<Unit, std::string> set_window_icon_rgba(GtkWindow* window, std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) {
  if (!rgba_fits(width, height, rgba)) return make_err(std::string("the icon's pixels do not match its size"));
  GdkPixbuf* icon = pixbuf_from_rgba(width, height, rgba);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  return Unit{};
}

}  // namespace tavik::platform::gtk
