#include "shared_utilities/gesture_interpreter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace norvane {
namespace {

using Interaction = ViewportCoordinateMapper::InteractionMode;

// A 1920 x 1080 display in a 1000 x 1000 view: the picture lies at (0, 218.75, 1000, 562.5) and
// one view point is 1.92 display points on both axes.
GestureInterpreter interpreter(Interaction mode, DesktopSize view = {1000, 1000},
                               DesktopSize stream = {1920, 1080}) {
  DisplayDescriptor d;
  d.id = "display-7";
  d.frame = {{0, 0}, {1920, 1080}};
  d.pixelSize = stream;
  return {"display-7",
          {d, std::nullopt, view, DesktopEdgeInsets::zero, 1,
           DisplayMappingEngine::DisplayMode::fitDisplay, mode}};
}

TEST(GestureInterpreter, ButtonGesturesByMode) {
  using Gesture =
      std::function<std::optional<InputCommand>(const GestureInterpreter&, DesktopPoint)>;
  struct Case {
    const char* name;
    Gesture gesture;
    MouseButton button;
    ButtonAction action;
  };
  const Case cases[] = {
      {"tap", &GestureInterpreter::tap, MouseButton::left, ButtonAction::click},
      {"doubleTap", &GestureInterpreter::doubleTap, MouseButton::left, ButtonAction::doubleClick},
      {"twoFingerTap", &GestureInterpreter::twoFingerTap, MouseButton::right, ButtonAction::click},
      {"threeFingerTap", &GestureInterpreter::threeFingerTap, MouseButton::middle,
       ButtonAction::click},
      {"dragLockBegin", &GestureInterpreter::dragLockBegin, MouseButton::left, ButtonAction::down},
      {"dragLockEnd", &GestureInterpreter::dragLockEnd, MouseButton::left, ButtonAction::up},
  };
  const GestureInterpreter absolute = interpreter(Interaction::absolute);
  const GestureInterpreter relative = interpreter(Interaction::relative);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Absolute: at the display point under the finger, naming the display.
    EXPECT_EQ(c.gesture(absolute, {250, 500}),
              InputCommand(PointerButtonCommand{c.button, c.action, DesktopPoint{480, 540},
                                                std::string("display-7")}));
    EXPECT_EQ(c.gesture(absolute, {500, 100}), std::nullopt);  // on the letterbox
    // Relative: wherever the remote pointer is, whatever the finger's point.
    const InputCommand inPlace{
        PointerButtonCommand{c.button, c.action, std::nullopt, std::nullopt}};
    EXPECT_EQ(c.gesture(relative, {250, 500}), inPlace);
    EXPECT_EQ(c.gesture(relative, {-5000, 9000}), inPlace);
  }
}

TEST(GestureInterpreter, DragMovesToThePointOrPullsItOntoThePicture) {
  struct Case {
    const char* name;
    GestureInterpreter interpreter;
    DesktopPoint current;
    PointerMoveCommand expected;
  };
  const DesktopPoint translation{10, -5};
  const Case cases[] = {
      {"absolute on the picture",
       interpreter(Interaction::absolute),
       {500, 500},
       {{960, 540}, "display-7", true}},
      // Pulled to (999, 218.75): one point short of the right edge, on the top edge.
      {"absolute, above and right of the picture",
       interpreter(Interaction::absolute),
       {1200, 100},
       {{999 * 1.92, 0}, "display-7", true}},
      // Pulled to (0, 780.25): one point short of the bottom edge.
      {"absolute, below and left of the picture",
       interpreter(Interaction::absolute),
       {-50, 900},
       {{0, (780.25 - 218.75) * 1.92}, "display-7", true}},
      {"relative moves by the mapped translation",
       interpreter(Interaction::relative),
       {500, 500},
       {{19.2, -9.6}, "display-7", false}},
      {"relative ignores the point",
       interpreter(Interaction::relative),
       {-800, 4000},
       {{19.2, -9.6}, "display-7", false}},
      // No picture at all: the mapped translation of an empty view is zero.
      {"absolute in a view without area",
       interpreter(Interaction::absolute, {0, 0}),
       {500, 500},
       {{0, 0}, "display-7", false}},
      // A picture half a point wide (499.75 to 500.25): the far bound wins and lands before
      // the origin, off the picture, so the drag turns relative.
      {"absolute beside a picture narrower than a point",
       interpreter(Interaction::absolute, {1000, 1000}, {1, 2000}),
       {0, 500},
       {{10 * 1920 / 0.5, -5 * 1080 / 1000.0}, "display-7", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InputCommand command = c.interpreter.drag(translation, c.current);
    ASSERT_TRUE(std::holds_alternative<PointerMoveCommand>(command));
    const auto& move = std::get<PointerMoveCommand>(command);
    EXPECT_NEAR(move.location.x, c.expected.location.x, 1e-9);
    EXPECT_NEAR(move.location.y, c.expected.location.y, 1e-9);
    EXPECT_EQ(move.displayID, c.expected.displayID);
    EXPECT_EQ(move.isAbsolute, c.expected.isAbsolute);
  }
}

TEST(GestureInterpreter, ScrollPassesTheMappedMovementUnroundedInEitherMode) {
  for (Interaction mode : {Interaction::absolute, Interaction::relative}) {
    SCOPED_TRACE(rawValue(mode));
    GestureInterpreter g = interpreter(mode);
    const InputCommand zero = g.scroll(0, 0);
    EXPECT_EQ(zero, InputCommand(ScrollCommand{0, 0, true}));
    const auto s = std::get<ScrollCommand>(g.scroll(1.5, -5));
    EXPECT_NEAR(s.deltaX, 2.88, 1e-12);
    EXPECT_NEAR(s.deltaY, -9.6, 1e-12);
    EXPECT_TRUE(s.isPrecise);
    // A turned display turns the movement in the mapper, not here.
    g.mapper.display.rotation = 180;
    const auto turned = std::get<ScrollCommand>(g.scroll(1.5, -5));
    EXPECT_NEAR(turned.deltaX, -2.88, 1e-12);
    EXPECT_NEAR(turned.deltaY, 9.6, 1e-12);
  }
}

TEST(GestureInterpreter, KeyboardInputPassesThroughUnchanged) {
  const GestureInterpreter g = interpreter(Interaction::absolute);
  EXPECT_EQ(g.textInput(""), InputCommand(TextInputCommand{""}));
  EXPECT_EQ(g.textInput("héllo\n"), InputCommand(TextInputCommand{"héllo\n"}));
  const auto modifiers = KeyboardModifierFlags::command | KeyboardModifierFlags::shift;
  EXPECT_EQ(g.keyPress(0xFFFF, KeyAction::up, modifiers),
            InputCommand(KeyCommand{0xFFFF, KeyAction::up, modifiers}));
}

TEST(GestureInterpreter, ReadsTheMapperAsItIsNow) {
  GestureInterpreter g = interpreter(Interaction::absolute);
  EXPECT_EQ(g.tap({500, 100}), std::nullopt);
  g.mapper.interactionMode = Interaction::relative;
  EXPECT_EQ(g.tap({500, 100}), InputCommand(PointerButtonCommand{}));
  g.mapper.interactionMode = Interaction::absolute;
  g.mapper.viewSize = {1000, 562.5};  // the picture now fills the view
  g.displayID = "display-8";
  EXPECT_EQ(g.tap({500, 100}),
            InputCommand(PointerButtonCommand{MouseButton::left, ButtonAction::click,
                                              DesktopPoint{960, 192}, std::string("display-8")}));
}

}  // namespace
}  // namespace norvane
