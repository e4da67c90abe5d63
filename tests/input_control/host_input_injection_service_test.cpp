/*
 * Runs input commands through HostInputInjectionService into a bridge that records its calls as
 * text, so the tests can compare exactly what was sent and in what order. A command first passes
 * the permission check. Pointer and scroll commands then ask for the display layout, and absolute
 * positions are shifted by the display's origin before the bridge is called. The fixture's
 * permission flag and layout are read anew by the service's callbacks, so a test can change them
 * between two commands. The last tests call the coordinate translator and the error texts
 * directly, without a service.
 */
#include "input_control/host_input_injection_service.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "input_control/input_coordinate_translator.h"
#include "input_control/input_injection_error.h"
#include "logging/logger.h"
#include "recording_bridge.h"

namespace norvane {
namespace {

using M = KeyboardModifierFlags;

// The frame is in points and pixelSize is derived from it: 1440 by 900 at scale 2 gives 2880 by
// 1800 pixels.
DisplayDescriptor display(std::string id, double x, double y, double w, double h,
                          double scale = 1) {
  DisplayDescriptor d;
  d.id = std::move(id);
  d.frame = {{x, y}, {w, h}};
  d.pixelSize = {w * scale, h * scale};
  d.scaleFactor = scale;
  return d;
}

// Main display at the origin and a second one to its right.
DisplayLayout twoDisplays(std::optional<std::string> primary = "main") {
  DisplayLayout layout;
  // The side display is listed first although main is the primary one, so falling back to the
  // primary and falling back to the first give different positions.
  layout.displays = {display("side", 1920, 0, 1440, 900, 2), display("main", 0, 0, 1920, 1080)};
  layout.primaryDisplayID = std::move(primary);
  return layout;
}

// Runs the coroutine to its end on a context of its own. use_future stores an exception thrown
// inside, and get() throws it again here, which is what lets the tests catch errors from the
// service.
void run(asio::awaitable<void> work) {
  asio::io_context context;
  auto done = asio::co_spawn(context, std::move(work), asio::use_future);
  context.run();
  done.get();
}

// The service's callbacks capture this, so a fixture must stay where it was built. The service
// comes last because its initialiser uses the bridge declared above it.
struct Fixture {
  std::shared_ptr<test::RecordingBridge> bridge = std::make_shared<test::RecordingBridge>();
  bool trusted = true;
  int layoutQueries = 0;
  std::optional<DisplayLayout> layout = twoDisplays();
  HostInputInjectionService service{bridge, [this] { return trusted; },
                                    [this]() -> asio::awaitable<DisplayLayout> {
                                      ++layoutQueries;
                                      // An empty layout plays the part of a provider that fails.
                                      if (!layout) throw std::runtime_error("layout unavailable");
                                      co_return *layout;
                                    }};

  void inject(InputCommand c) { run(service.inject(std::move(c))); }
};

TEST(HostInputInjectionService, TranslatesPointerCommandsWithAFreshLayoutEach) {
  Fixture f;
  // The side display starts at x 1920, so its local point 10,20 becomes 1930,20. The relative move
  // after it is a distance and is passed on as 5,-3 with no origin added.
  f.inject(PointerMoveCommand{{10, 20}, "side", true});
  f.inject(PointerMoveCommand{{5, -3}, "side", false});
  f.inject(
      PointerButtonCommand{MouseButton::right, ButtonAction::down, DesktopPoint{1, 2}, "side"});
  // With no display named the primary one is used. Its origin is 0,0, so the point stays 1,2.
  f.inject(PointerButtonCommand{MouseButton::left, ButtonAction::click, DesktopPoint{1, 2},
                                std::nullopt});
  f.inject(PointerButtonCommand{MouseButton::left, ButtonAction::up, std::nullopt, "side"});
  f.inject(ScrollCommand{0.5, -2, true});
  EXPECT_EQ(f.bridge->calls,
            (std::vector<std::string>{"move 1930,20", "moveBy 5,-3", "button right down 1921,2",
                                      "button left click 1,2", "button left up",
                                      "scroll 0.5,-2 precise"}));
  // All six commands ask for the layout, even the relative move, the release without a point and
  // the scroll. Nothing is kept from one command to the next.
  EXPECT_EQ(f.layoutQueries, 6);
}

TEST(HostInputInjectionService, UnknownDisplayFallsBackToPrimaryThenFirst) {
  Fixture f;
  // The unknown name first resolves to main and gives 10,20. Once the layout names no primary, the
  // first display listed is side, and the same point gives 1930,20.
  f.inject(PointerMoveCommand{{10, 20}, "gone", true});
  f.layout = twoDisplays(std::nullopt);
  f.inject(PointerMoveCommand{{10, 20}, "gone", true});
  EXPECT_EQ(f.bridge->calls, (std::vector<std::string>{"move 10,20", "move 1930,20"}));

  // With no displays at all there is nothing to fall back to. The error carries the name that was
  // asked for, and the bridge still has only the two earlier calls.
  f.layout = DisplayLayout{};
  try {
    f.inject(PointerMoveCommand{{10, 20}, "gone", true});
    FAIL() << "expected displayNotFound";
  } catch (const InputInjectionError& e) {
    EXPECT_EQ(e, InputInjectionError::displayNotFound("gone"));
    EXPECT_EQ(e.description(), "Display not found: gone");
  }
  EXPECT_EQ(f.bridge->calls.size(), 2u);
}

TEST(HostInputInjectionService, KeysAndTextNeedNoLayout) {
  Fixture f;
  f.layout.reset();  // the provider would throw
  f.inject(KeyCommand{0, KeyAction::down, M::shift});
  f.inject(TextInputCommand{"hé"});
  EXPECT_EQ(f.bridge->calls, (std::vector<std::string>{"key 0 down 2", "text hé"}));
  EXPECT_EQ(f.layoutQueries, 0);
  // A pointer command does ask, and the provider's own error comes through unchanged.
  EXPECT_THROW(f.inject(ScrollCommand{1, 1, false}), std::runtime_error);
}

TEST(HostInputInjectionService, RefusesEverythingWithoutThePermissionAndLogsOncePerChange) {
  Fixture f;
  f.trusted = false;
  std::vector<std::string> lines;
  // The sink refers to the local vector, so it has to be cleared before the test returns.
  Logger::setSink([&](LogLevel level, const std::string&, const std::string& category,
                      const std::string& message) {
    if (category == "InjectionService") lines.push_back(std::to_string(int(level)) + " " + message);
  });
  try {
    f.inject(KeyCommand{0, KeyAction::down, {}});
    FAIL() << "expected accessibilityNotGranted";
  } catch (const InputInjectionError& e) {
    EXPECT_EQ(e.errorCase(), InputInjectionError::Case::accessibilityNotGranted);
    EXPECT_EQ(e.description(),
              "XTest input not available. Input injection requires the X server's XTEST "
              "extension.");
  }
  // A client moving the pointer sends dozens of commands a second: all refused, none logged.
  for (int i = 0; i < 50; ++i) {
    // inject() and perform() share one record of the last permission state, so alternating between
    // them does not log again.
    EXPECT_THROW(f.inject(PointerMoveCommand{{10, 10}, "main", true}), InputInjectionError);
    EXPECT_THROW(run(f.service.perform(ShortcutCommand{ShortcutAction::copy, {}})),
                 InputInjectionError);
  }
  // One refusal before the loop and 100 in it leave a single line.
  EXPECT_EQ(lines, (std::vector<std::string>{"3 Input rejected: accessibility not granted"}));
  EXPECT_TRUE(f.bridge->calls.empty());
  // The permission is checked before the layout is asked for, so refused pointer moves cost no
  // query.
  EXPECT_EQ(f.layoutQueries, 0);

  // Granting takes effect with the next command.
  f.trusted = true;
  // This accepted command also resets the logging, so that the next loss of the permission is
  // reported again.
  f.inject(KeyCommand{0, KeyAction::down, {}});
  EXPECT_EQ(f.bridge->calls.size(), 1u);

  // Lost again: the first refusal of the new state is logged, whichever command meets it.
  f.trusted = false;
  for (int i = 0; i < 3; ++i)
    EXPECT_THROW(run(f.service.perform(ShortcutCommand{ShortcutAction::paste, {}})),
                 InputInjectionError);
  // A shortcut met the new state first, so the second line says "Shortcut rejected" and this
  // refused key adds no line of its own.
  EXPECT_THROW(f.inject(KeyCommand{0, KeyAction::up, {}}), InputInjectionError);
  Logger::setSink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"3 Input rejected: accessibility not granted",
                                             "3 Shortcut rejected: accessibility not granted"}));
  EXPECT_EQ(f.bridge->calls.size(), 1u);
}

TEST(HostInputInjectionService, EmptyTextIsAnInvalidCommand) {
  Fixture f;
  try {
    // The permission is granted here, so the refusal comes from the empty text itself, and it
    // happens before the bridge is called.
    f.inject(TextInputCommand{""});
    FAIL();
  } catch (const InputInjectionError& e) {
    EXPECT_EQ(e.description(), "Invalid input command: Empty text input");
  }
  EXPECT_TRUE(f.bridge->calls.empty());
}

TEST(HostInputInjectionService, ShortcutsPressAndReleaseTheirKeyWithMergedModifiers) {
  Fixture f;
  // Redo already carries command and shift, and the caller's option is added to them, which gives
  // 7. The same modifiers go with the press and the release.
  run(f.service.perform(ShortcutCommand{ShortcutAction::redo, M::option}));
  run(f.service.perform(ShortcutCommand{ShortcutAction::showDesktop, {}}));
  run(f.service.perform(ShortcutCommand{ShortcutAction::lockScreen, {}}));
  EXPECT_EQ(f.bridge->calls,
            (std::vector<std::string>{"key 6 down 7", "key 6 up 7", "key 103 down 0",
                                      "key 103 up 0", "key 12 down 9", "key 12 up 9"}));
  // A refused key-down sends no key-up.
  f.bridge->calls.clear();
  f.bridge->refuse = true;
  EXPECT_THROW(run(f.service.perform(ShortcutCommand{ShortcutAction::copy, {}})),
               InputInjectionError);
  EXPECT_TRUE(f.bridge->calls.empty());
}

TEST(HostInputInjectionService, ShortcutTable) {
  struct Case {
    ShortcutAction action;
    std::uint16_t keyCode;
    KeyboardModifierFlags modifiers;
  };
  // Undo and redo share key 6 and differ only by shift, so losing that modifier would turn a redo
  // into an undo. Show desktop has no modifiers of its own.
  const Case cases[] = {
      {ShortcutAction::copy, 8, M::command},
      {ShortcutAction::paste, 9, M::command},
      {ShortcutAction::cut, 7, M::command},
      {ShortcutAction::undo, 6, M::command},
      {ShortcutAction::redo, 6, M::command | M::shift},
      {ShortcutAction::spotlight, 49, M::command},
      {ShortcutAction::appSwitcher, 48, M::command},
      {ShortcutAction::showDesktop, 103, M{}},
      {ShortcutAction::lockScreen, 12, M::command | M::control},
  };
  for (const auto& c : cases) {
    const auto key = HostInputInjectionService::shortcutKey(c.action);
    EXPECT_EQ(key.keyCode, c.keyCode) << rawValue(c.action);
    EXPECT_EQ(key.modifiers, c.modifiers) << rawValue(c.action);
  }
}

TEST(HostInputInjectionService, BridgeErrorsPassThroughAndReleaseReachesTheBridge) {
  Fixture f;
  f.bridge->refuse = true;
  try {
    f.inject(KeyCommand{0, KeyAction::down, {}});
    FAIL();
  } catch (const InputInjectionError& e) {
    EXPECT_EQ(e.description(), "Platform input bridge failed: Failed to create key event");
  }
  // The bridge is still set to refuse, yet the release gets through. The failed key press left no
  // entry, so "release" is the only call recorded.
  f.service.releaseHeldPointerButton();
  EXPECT_EQ(f.bridge->calls, std::vector<std::string>{"release"});
}

TEST(InputCoordinateTranslator, ConversionsNeedTheNamedDisplay) {
  const DisplayLayout layout = twoDisplays();
  // The reverse of the shift used for injection: 1930 less the origin 1920 gives 10.
  EXPECT_EQ(InputCoordinateTranslator::globalToLocal({1930, 20}, "side", layout).value(),
            (DesktopPoint{10, 20}));
  // This conversion does not fall back to the primary display as injection does. An unknown name
  // is an error even though the layout has displays.
  EXPECT_EQ(InputCoordinateTranslator::globalToLocal({1, 1}, "gone", layout).error(),
            InputInjectionError::displayNotFound("gone"));
  // Pixels are points times the display's scale of 2, so 20.5 becomes 41.
  EXPECT_EQ(InputCoordinateTranslator::localToPixel({10, 20.5}, "side", layout).value(),
            (DesktopPoint{20, 41}));
  EXPECT_FALSE(InputCoordinateTranslator::localToPixel({0, 0}, "gone", layout).ok());
  // Points off the display are translated as they are.
  EXPECT_EQ(InputCoordinateTranslator::localToGlobal({-5, 5000}, "side", layout).value(),
            (DesktopPoint{1915, 5000}));

  struct Case {
    DesktopPoint point;
    bool inside;
  };
  // Both edges belong to the display: 1440,900 is inside although it equals the full size, and
  // 1440.5 is outside.
  for (const Case& c : {Case{{1440, 900}, true}, Case{{0, 0}, true}, Case{{1440.5, 0}, false},
                        Case{{-0.1, 0}, false}, Case{{0, 900.01}, false}}) {
    EXPECT_EQ(InputCoordinateTranslator::isWithinBounds(c.point, "side", layout), c.inside)
        << c.point.x << "," << c.point.y;
  }
  // An unknown display answers false here instead of giving an error, so false does not prove that
  // the display exists.
  EXPECT_FALSE(InputCoordinateTranslator::isWithinBounds({0, 0}, "gone", layout));

  // translateToGlobal leaves what it does not translate untouched.
  const InputCommand relative = PointerMoveCommand{{1, 1}, "side", false};
  // The command names the side display, but a relative move must not gain its origin of 1920.
  EXPECT_EQ(InputCoordinateTranslator::translateToGlobal(relative, layout).value(), relative);
  EXPECT_FALSE(InputCoordinateTranslator::translateToGlobal(PointerMoveCommand{{1, 1}, "x", true},
                                                            DisplayLayout{})
                   .ok());
}

TEST(InputInjectionError, Descriptions) {
  // The display id is inserted into this text, while the two errors below take no arguments.
  EXPECT_EQ(InputInjectionError::coordinateOutOfBounds("7").description(),
            "Coordinate out of bounds for display 7.");
  EXPECT_EQ(InputInjectionError::sessionNotActive().description(),
            "No active session for input injection.");
  EXPECT_EQ(
      InputInjectionError::lockedOrLoginWindow().description(),
      "Remote input is unavailable while the Mac is locked. Unlock locally to resume control.");
}

}  // namespace
}  // namespace norvane
