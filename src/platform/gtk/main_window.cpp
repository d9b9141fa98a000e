#include "platform/gtk/main_window.hpp"

#include "platform/gtk/window_icon.hpp"

namespace tavik::platform::gtk {

Result<Unit, std::string> MainWindow::set_icon(std::span<const std::uint8_t> image) {
  return set_window_icon(window_, image);
}

void MainWindow::minimize() { gtk_window_iconify(window_); }

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

void MainWindow::close() { gtk_window_close(window_); }

void MainWindow::start_dragging() {
  if (last_press_button_ == 0) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_button_), last_press_x_, last_press_y_,
                             last_press_time_);
}

void MainWindow::record_press(const GdkEventButton* event) {
  last_press_button_ = event->button;
  last_press_x_ = static_cast<gint>(event->x_root);
  last_press_y_ = static_cast<gint>(event->y_root);
  last_press_time_ = event->time;
}

}  // namespace tavik::platform::gtk
