#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/gtk/window_icon.hpp"
#include "platform/shell/drag_start_gate.hpp"

#include "platform/shell/app_window.hpp"
#include "platform/shell/shell_plugins.hpp"

namespace tavik::platform::gtk {

// Window "main" as set-up and the window plug-in see it. Used on the main
// thread only.
class MainWindow : public AppWindow, public WindowControl {
 public:
  // `prepared`, when given, is the icon list that set_icon is expected to
  // be asked for; it is taken instead of decoding the same bytes again.
  MainWindow(std::string label, GtkWindow* window, std::unique_ptr<PreparedWindowIcon> prepared = nullptr);

  const std::string& label() const override { return label_; }
  Result<Unit, std::string> set_icon(std::span<const std::uint8_t> image) override;

  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  // The window manager moves the window while the button that pressed on the
  // drag area stays down, from when the pointer has moved past the drag
  // threshold; a press released before that stays a click.
  void start_dragging() override;

  // Follows the presses, releases and motion in `page`, which start_dragging
  // needs.
  void watch_pointer(GtkWidget* page);

 private:
  void begin_move(const DragStartGate::Move& move);

  std::string label_;
  GtkWindow* window_;
  DragStartGate drag_gate_;
  std::unique_ptr<PreparedWindowIcon> prepared_icon_;
};

}  // namespace tavik::platform::gtk
