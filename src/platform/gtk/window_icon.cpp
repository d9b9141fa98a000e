#include "platform/gtk/window_icon.hpp"

#include <algorithm>

namespace tavik::platform::gtk {

namespace {

std::string take_message(GError*& error, const char* fallback) {
  std::string message = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return message;
}

}  // namespace

Result<Unit, std::string> set_window_icon(GtkWindow* window, std::span<const std::uint8_t> image) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, image.data(), image.size(), &error) != FALSE;
  // Closing also reports an image that ended early.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (decoded == nullptr) {
    g_object_unref(loader);
    return make_err(take_message(error, "the image could not be decoded"));
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);

  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int longest = std::max(width, height);
  GList* icons = nullptr;
  for (int size : kIconSizes) {
    if (size > longest && size != kIconSizes[std::size(kIconSizes) - 1]) continue;
    const int scaled_width = std::max(1, width * size / longest);
    const int scaled_height = std::max(1, height * size / longest);
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(rgba, scaled_width, scaled_height, GDK_INTERP_BILINEAR));
  }
  g_object_unref(rgba);
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
  return Unit{};
}

}  // namespace tavik::platform::gtk
