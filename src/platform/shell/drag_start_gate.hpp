#pragma once

#include <cstdint>
#include <optional>

namespace tavik::platform {

// Decides when a press on the page's drag region becomes a window move.
//
// Handing the press to the window manager at once (as soon as the page asks
// to drag) lets the manager take the pointer: under a real manager the button
// release and the next press never reach the page, so a double press cannot
// toggle maximising. The move therefore starts only once the pointer, with
// the pressing button still down, has gone past the drag threshold; a press
// that is released first stays a click and may become a double press.
class DragStartGate {
 public:
  // What the window manager is handed: the pressing button, the press's
  // root position and the time of the event that started the move.
  struct Move {
    unsigned button;
    int x_root;
    int y_root;
    std::uint32_t time;
    bool operator==(const Move&) const = default;
  };

  explicit DragStartGate(int threshold) : threshold_(threshold) {}

  // Every button press in the page, in root coordinates.
  void press(unsigned button, int x_root, int y_root, std::uint32_t time);
  // Every button release in the page.
  void release(unsigned button);
  // The page asks to move the window for its last press. Returns the move
  // when the pointer is already past the threshold.
  std::optional<Move> request();
  // Every pointer motion in the page. Returns the move once, when the
  // pointer goes past the threshold after a request.
  std::optional<Move> motion(int x_root, int y_root, std::uint32_t time);

 private:
  std::optional<Move> take_if_past(int x_root, int y_root, std::uint32_t time);

  int threshold_;
  bool down_ = false;
  bool requested_ = false;
  unsigned button_ = 0;
  int press_x_ = 0;
  int press_y_ = 0;
  int last_x_ = 0;
  int last_y_ = 0;
  std::uint32_t last_time_ = 0;
};

}  // namespace tavik::platform
