#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/shell/app_window.hpp"
#include "platform/shell/shell_plugins.hpp"

namespace tavik::platform::gtk {

// Window "main" as set-up and the window plug-in see it. Used on the main
// thread only.
class MainWindow : public AppWindow, public WindowControl {
 public:
  MainWindow(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}

  const std::string& label() const override { return label_; }
  Result<Unit, std::string> set_icon(std::span<const std::uint8_t> image) override;

  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  // The window manager moves the window while the button that pressed on the
  // drag area stays down; without a recorded press nothing happens.
  void start_dragging() override;

  // Remembers the last button press in the page, which start_dragging needs.
  void record_press(const GdkEventButton* event);

 private:
  std::string label_;
  GtkWindow* window_;
  guint last_press_button_ = 0;
  gint last_press_x_ = 0;
  gint last_press_y_ = 0;
  guint32 last_press_time_ = 0;
};

}  // namespace tavik::platform::gtk
