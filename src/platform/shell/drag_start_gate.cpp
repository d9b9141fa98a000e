#include "platform/shell/drag_start_gate.hpp"

#include <cstdlib>

namespace tavik::platform {

void DragStartGate::press(unsigned button, int x_root, int y_root, std::uint32_t time) {
  // A second button during a press belongs to no drag.
  if (down_ && button != button_) {
    down_ = false;
    requested_ = false;
    return;
  }
  down_ = true;
  requested_ = false;
  button_ = button;
  press_x_ = last_x_ = x_root;
  press_y_ = last_y_ = y_root;
  last_time_ = time;
}

void DragStartGate::release(unsigned button) {
  if (button != button_) return;
  down_ = false;
  requested_ = false;
}

std::optional<DragStartGate::Move> DragStartGate::request() {
  // The request arrives after the page has seen the press; by then the
  // button may be up again, which makes the press a click.
  if (!down_) return std::nullopt;
  requested_ = true;
  return take_if_past(last_x_, last_y_, last_time_);
}

std::optional<DragStartGate::Move> DragStartGate::motion(int x_root, int y_root, std::uint32_t time) {
  if (!down_) return std::nullopt;
  last_x_ = x_root;
  last_y_ = y_root;
  last_time_ = time;
  if (!requested_) return std::nullopt;
  return take_if_past(x_root, y_root, time);
}

std::optional<DragStartGate::Move> DragStartGate::take_if_past(int x_root, int y_root, std::uint32_t time) {
  if (std::abs(x_root - press_x_) <= threshold_ && std::abs(y_root - press_y_) <= threshold_) return std::nullopt;
  // The window manager takes the pointer from here on, and its release
  // never reaches the page. It moves the window by the pointer's way from
  // the press, so the window catches up with the part below the threshold.
  down_ = false;
  requested_ = false;
  return Move{button_, press_x_, press_y_, time};
}

}  // namespace tavik::platform
