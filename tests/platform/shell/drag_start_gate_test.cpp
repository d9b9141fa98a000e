#include <gtest/gtest.h>

#include "platform/shell/drag_start_gate.hpp"

namespace tavik::platform {
namespace {

using Move = DragStartGate::Move;

TEST(DragStartGate, MovesOnlyOncePastTheThresholdWithTheButtonDown) {
  DragStartGate gate(8);
  gate.press(1, 100, 50, 10);
  EXPECT_EQ(gate.request(), std::nullopt);
  EXPECT_EQ(gate.motion(108, 42, 11), std::nullopt);  // on the threshold: still a press
  EXPECT_EQ(gate.motion(109, 50, 12), (Move{1, 100, 50, 12}));
  // Once handed over, the same press starts no second move.
  EXPECT_EQ(gate.motion(140, 50, 13), std::nullopt);
  EXPECT_EQ(gate.request(), std::nullopt);
}

TEST(DragStartGate, AReleasedPressStaysAClickSoTheNextPressCanBeADoublePress) {
  DragStartGate gate(8);
  gate.press(1, 100, 50, 10);
  gate.release(1);
  // The page's request for the first press arrives after its release.
  EXPECT_EQ(gate.request(), std::nullopt);
  EXPECT_EQ(gate.motion(200, 50, 11), std::nullopt);

  gate.press(1, 101, 50, 20);
  EXPECT_EQ(gate.request(), std::nullopt);
  gate.release(1);
  EXPECT_EQ(gate.motion(200, 50, 21), std::nullopt);
}

TEST(DragStartGate, MotionBeforeTheRequestCountsWhenTheRequestArrives) {
  DragStartGate gate(8);
  gate.press(1, 100, 50, 10);
  EXPECT_EQ(gate.motion(100, 80, 11), std::nullopt);  // not asked to move yet
  EXPECT_EQ(gate.request(), (Move{1, 100, 50, 11}));
}

TEST(DragStartGate, NoMoveWithoutARequestOrAfterASecondButton) {
  DragStartGate unasked(8);
  unasked.press(1, 0, 0, 1);
  EXPECT_EQ(unasked.motion(50, 50, 2), std::nullopt);

  DragStartGate chord(8);
  chord.press(1, 0, 0, 1);
  EXPECT_EQ(chord.request(), std::nullopt);
  chord.press(3, 0, 0, 2);
  EXPECT_EQ(chord.motion(50, 50, 3), std::nullopt);
  chord.release(3);
  EXPECT_EQ(chord.motion(60, 50, 4), std::nullopt);

  // Releasing another button leaves the press as it is.
  DragStartGate other(8);
  other.press(1, 0, 0, 1);
  other.release(2);
  EXPECT_EQ(other.request(), std::nullopt);
  EXPECT_EQ(other.motion(0, -9, 2), (Move{1, 0, 0, 2}));
}

}  // namespace
}  // namespace tavik::platform
