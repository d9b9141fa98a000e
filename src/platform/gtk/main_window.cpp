#include "platform/gtk/main_window.hpp"

#include "platform/gtk/window_icon.hpp"

namespace tavik::platform::gtk {

namespace {

int drag_threshold(GtkWindow* window) {
  gint threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window)), "gtk-dnd-drag-threshold", &threshold, nullptr);
  return threshold;
}

}  // namespace

MainWindow::MainWindow(std::string label, GtkWindow* window, std::unique_ptr<PreparedWindowIcon> prepared)
    : label_(std::move(label)),
      window_(window),
      drag_gate_(drag_threshold(window)),
      prepared_icon_(std::move(prepared)) {}

Result<Unit, std::string> MainWindow::set_icon(std::span<const std::uint8_t> image) {
  if (prepared_icon_) {
    auto prepared = prepared_icon_->take(image);
    if (prepared) {
      prepared_icon_.reset();
      if (!*prepared) return make_err(std::move(*prepared).error());
      (*prepared)->apply(window_);
      return Unit{};
    }
  }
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
  if (auto move = drag_gate_.request()) begin_move(*move);
}

void MainWindow::begin_move(const DragStartGate::Move& move) {
  gtk_window_begin_move_drag(window_, static_cast<gint>(move.button), move.x_root, move.y_root, move.time);
}

void MainWindow::watch_pointer(GtkWidget* page) {
  // Each handler only looks: the page gets every event as before.
  g_signal_connect(page, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) {
                     // GTK repeats a double press as a second event of its own.
                     if (event->type == GDK_BUTTON_PRESS) {
                       static_cast<MainWindow*>(self)->drag_gate_.press(event->button, static_cast<int>(event->x_root),
                                                                        static_cast<int>(event->y_root), event->time);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(page, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) {
                     static_cast<MainWindow*>(self)->drag_gate_.release(event->button);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(page, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     if (auto move = window->drag_gate_.motion(static_cast<int>(event->x_root),
                                                               static_cast<int>(event->y_root), event->time)) {
                       window->begin_move(*move);
                     }
                     return FALSE;
                   }),
                   this);
}

}  // namespace tavik::platform::gtk
