#include "input_control/linux/xtest_input_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "capture_engine/linux/randr_display_layout_provider.h"
#include "input_control/host_input_injection_service.h"
#include "input_control/input_injection_error.h"
#include "permissions/linux/x11_permission_platform.h"
#include "xev_capture.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using M = KeyboardModifierFlags;
using test::XevCapture;

// One screen of 2720 × 1080 split into two monitors: LEFT 1920 × 1080 at the origin and RIGHT
// 800 × 600 beside it. The monitors exist before anything below connects.
struct TwoMonitorDisplay : test::XvfbDisplay {
  TwoMonitorDisplay() : XvfbDisplay("2720x1080x24") {
    EXPECT_EQ(run("xrandr --setmonitor LEFT 1920/508x1080/286+0+0 none"), 0);
    EXPECT_EQ(run("xrandr --setmonitor RIGHT 800/211x600/158+1920+0 none"), 0);
  }
};

class XTestBridgeX11 : public ::testing::Test {
 protected:
  void inject(InputCommand command) {
    asio::io_context context;
    auto done = asio::co_spawn(context, service_->inject(std::move(command)), asio::use_future);
    context.run();
    done.get();
  }

  std::string displayID(const std::string& name) {
    for (const auto& d : layouts_.currentDisplayLayout().displays) {
      if (d.name == name) return d.id;
    }
    ADD_FAILURE() << "no monitor " << name;
    return {};
  }

  TwoMonitorDisplay display_;
  std::shared_ptr<XTestInputBridge> bridge_ =
      std::make_shared<XTestInputBridge>(XTestInputBridge::Options{display_.name()});
  X11PermissionPlatform permissions_{X11PermissionPlatform::Options{display_.name()}};
  RandrDisplayLayoutProvider layouts_{{display_.name(), 1000ms, {}}};
  // Wired as the composition root wires it: the permission probe asked on every command, the
  // layout watcher's snapshot read for every pointer command.
  std::unique_ptr<HostInputInjectionService> service_ = std::make_unique<HostInputInjectionService>(
      bridge_, [this] { return permissions_.isAccessibilityTrusted(); },
      [this]() -> asio::awaitable<DisplayLayout> { co_return layouts_.latestDisplayLayout(); });
};

TEST_F(XTestBridgeX11, PointerMovesLandWhereTheClientMeant) {
  const std::string right = displayID("RIGHT");
  inject(PointerMoveCommand{{10, 20}, right, true});
  EXPECT_EQ(test::mouseLocation(display_), std::make_pair(1930, 20));

  // Relative moves continue from the last point and stay one pixel inside the screen.
  inject(PointerMoveCommand{{5, -3}, right, false});
  EXPECT_EQ(test::mouseLocation(display_), std::make_pair(1935, 17));
  inject(PointerMoveCommand{{4000, -4000}, right, false});
  EXPECT_EQ(test::mouseLocation(display_), std::make_pair(2719, 0));

  // After a release the next relative move starts from the real cursor.
  bridge_->releaseHeldPointerButton();
  ASSERT_EQ(display_.run("xdotool mousemove 100 200"), 0);
  inject(PointerMoveCommand{{1, 1}, right, false});
  EXPECT_EQ(test::mouseLocation(display_), std::make_pair(101, 201));
}

// Cyrillic letters from U+0410 on: none is on the default layout, so each needs a borrowed key.
std::string missingCharacters(std::size_t count, std::vector<std::string>& keysymNames) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t cp = U'\u0410' + static_cast<char32_t>(i);
    text += static_cast<char>(0xc0 | (cp >> 6));
    text += static_cast<char>(0x80 | (cp & 0x3f));
    char name[8];
    std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(cp));
    keysymNames.push_back(name);
  }
  return text;
}

TEST_F(XTestBridgeX11, TypedTextArrivesAsItsKeysyms) {
  XevCapture xev(display_);
  inject(PointerMoveCommand{{50, 50}, displayID("LEFT"), true});  // focus follows the pointer
  inject(TextInputCommand{"Ab!é"});
  auto events = xev.waitFor("KeyRelease", "eacute");
  EXPECT_EQ(XevCapture::details(events, "KeyPress"),
            (std::vector<std::string>{"A", "b", "exclam", "eacute"}));
  // Shift is down exactly for the shifted characters.
  for (const auto& e : events) {
    if (e.type != "KeyPress" || XevCapture::isModifier(e.detail)) continue;
    EXPECT_EQ(e.state & 1u, (e.detail == "A" || e.detail == "exclam") ? 1u : 0u) << e.detail;
  }

  // A repeated missing character reuses its borrowed key and CR LF is one line break. More
  // missing characters than there are borrowed keys still arrive as themselves, in order.
  std::vector<std::string> expected{"eacute", "Return"};
  const std::string text =
      "é\r\n" + missingCharacters(XTestInputBridge::kMaxBorrowedKeycodes + 4, expected);
  inject(TextInputCommand{text});
  events = xev.waitFor("KeyRelease", expected.back());
  const auto typed = XevCapture::details(events, "KeyPress");
  EXPECT_EQ(
      std::vector<std::string>(typed.begin() + std::min<std::size_t>(4, typed.size()), typed.end()),
      expected);

  // Borrowed keycodes go back once quiet (at a release) or at destruction: the layout no longer
  // carries é.
  service_.reset();
  bridge_.reset();
  const std::string keymap = test::run("DISPLAY=" + display_.name() + " xmodmap -pke");
  EXPECT_NE(keymap.find(" a A "), std::string::npos);
  EXPECT_EQ(keymap.find("eacute"), std::string::npos);
  EXPECT_EQ(keymap.find("U04"), std::string::npos);
}

TEST_F(XTestBridgeX11, AKeycodesQuietPeriodIsWaitedOutWithoutHoldingOtherCalls) {
  XevCapture xev(display_);
  inject(PointerMoveCommand{{50, 50}, displayID("LEFT"), true});
  // The clock stands still until the bridge waits, so the text's last character must wait for
  // the first one's keycode; during that wait another thread moves the pointer.
  using Clock = XTestInputBridge::Clock;
  std::atomic<Clock::time_point> now{Clock::now()};
  std::shared_ptr<XTestInputBridge> bridge;
  int waits = 0;
  std::future<void> moved;  // out here: a move still blocked must not be waited for in the wait
  bool movedDuringWait = false;
  std::vector<std::string> expected;  // filled before the text is typed
  XTestInputBridge::Options options{display_.name()};
  options.now = [&] { return now.load(); };
  options.waitUntil = [&](Clock::time_point until) {
    if (waits++ == 0) {
      moved = std::async(std::launch::async, [&] { bridge->postMouseMove({70, 80}); });
      movedDuringWait = test::becomesReady(moved);
      // The jump of the clock makes every borrowed keycode quiet at once, and the next release
      // gives them back: xev must have read the earlier characters by then, or it looks their
      // keycodes up after they were unmapped (what the real quiet period spares a real client).
      xev.waitFor("KeyRelease", expected[expected.size() - 2]);
    }
    now = until;
  };
  bridge = std::make_shared<XTestInputBridge>(options);

  bridge->postTextInput(missingCharacters(XTestInputBridge::kMaxBorrowedKeycodes + 1, expected));
  EXPECT_TRUE(movedDuringWait);
  EXPECT_EQ(waits, 1);
  if (moved.valid()) moved.get();
  EXPECT_EQ(test::mouseLocation(display_), std::make_pair(70, 80));
  const auto events = xev.waitFor("KeyRelease", expected.back());
  EXPECT_EQ(XevCapture::details(events, "KeyPress"), expected);
}

TEST_F(XTestBridgeX11, KeyCommandsCarryExactlyTheirModifiers) {
  XevCapture xev(display_);
  inject(PointerMoveCommand{{50, 50}, displayID("LEFT"), true});
  constexpr unsigned kShift = 0x1, kControl = 0x4, kSuper = 0x40;
  // Command-C is Control-C here; Command with Control keeps Command apart as Super.
  inject(KeyCommand{8, KeyAction::down, M::command});
  inject(KeyCommand{8, KeyAction::up, M::command});
  inject(KeyCommand{31, KeyAction::down, M::command | M::control});
  inject(KeyCommand{31, KeyAction::up, {}});
  // A held Shift key shapes the next key; a key press that should not have Shift lifts it.
  inject(KeyCommand{56, KeyAction::down, M::shift});
  inject(KeyCommand{0, KeyAction::down, M::shift});
  inject(KeyCommand{0, KeyAction::up, M::shift});
  inject(KeyCommand{11, KeyAction::down, {}});
  inject(KeyCommand{11, KeyAction::up, {}});
  inject(KeyCommand{56, KeyAction::up, {}});
  // The function key has no key here: nothing is posted and nothing fails.
  inject(KeyCommand{63, KeyAction::down, M::function});
  // A key the client leaves pressed is let go at release.
  inject(KeyCommand{123, KeyAction::down, {}});
  bridge_->releaseHeldPointerButton();

  const auto events = xev.waitFor("KeyRelease", "Left");
  std::vector<std::pair<std::string, unsigned>> presses;
  for (const auto& e : events) {
    if (e.type == "KeyPress" && !XevCapture::isModifier(e.detail))
      presses.emplace_back(e.detail, e.state & 0xff);
  }
  EXPECT_EQ(presses,
            (std::vector<std::pair<std::string, unsigned>>{
                {"c", kControl}, {"o", kControl | kSuper}, {"A", kShift}, {"b", 0}, {"Left", 0}}));
  EXPECT_EQ(XevCapture::details(events, "KeyRelease").back(), "Left");
  // Every modifier the bridge pressed was released again.
  int shiftBalance = 0, controlBalance = 0;
  for (const auto& e : events) {
    const int step = e.type == "KeyPress" ? 1 : -1;
    if (e.detail.rfind("Shift", 0) == 0) shiftBalance += step;
    if (e.detail.rfind("Control", 0) == 0) controlBalance += step;
  }
  EXPECT_EQ(shiftBalance, 0);
  EXPECT_EQ(controlBalance, 0);
}

TEST_F(XTestBridgeX11, ButtonsAndWheelSteps) {
  XevCapture xev(display_);
  const std::string left = displayID("LEFT");
  inject(PointerButtonCommand{MouseButton::right, ButtonAction::click, DesktopPoint{60, 70}, left});
  EXPECT_EQ(test::mouseLocation(display_), std::make_pair(60, 70));
  inject(PointerButtonCommand{MouseButton::middle, ButtonAction::doubleClick, std::nullopt,
                              std::nullopt});
  inject(ScrollCommand{0, 2.5, false});  // two steps up, half a step kept
  inject(ScrollCommand{0, 0.5, false});  // the kept half completes a third
  inject(ScrollCommand{-1, 0, false});   // one step right
  inject(ScrollCommand{0, -160, true});  // 160 pixels are three wheel steps down
  // The up of another button also lets go of the held one, which would otherwise stay down.
  inject(PointerButtonCommand{MouseButton::right, ButtonAction::down, std::nullopt, std::nullopt});
  inject(PointerButtonCommand{MouseButton::left, ButtonAction::up, std::nullopt, std::nullopt});
  inject(PointerButtonCommand{MouseButton::left, ButtonAction::down, std::nullopt, std::nullopt});
  bridge_->releaseHeldPointerButton();  // lets go of the left button

  const auto events = xev.waitFor("ButtonRelease", "1");
  EXPECT_EQ(XevCapture::details(events, "ButtonPress"),
            (std::vector<std::string>{"3", "2", "2", "4", "4", "4", "7", "5", "5", "5", "3", "1"}));
  const auto releases = XevCapture::details(events, "ButtonRelease");
  ASSERT_GE(releases.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(releases.end() - 2, releases.end()),
            (std::vector<std::string>{"3", "1"}));
}

TEST_F(XTestBridgeX11, WithoutADisplayEveryOperationFailsWithItsReason) {
  XTestInputBridge bridge(XTestInputBridge::Options{":999"});
  const auto reason = [](auto&& operation) {
    try {
      operation();
    } catch (const InputInjectionError& e) {
      return e.description();
    }
    return std::string("no error");
  };
  EXPECT_EQ(reason([&] {
              bridge.postMouseMove({1, 1});
            }),
            "Platform input bridge failed: Failed to create mouse move event");
  EXPECT_EQ(reason([&] { bridge.postMouseMoveRelative(1, 1); }),
            "Platform input bridge failed: Failed to create relative mouse move event");
  EXPECT_EQ(
      reason([&] { bridge.postMouseButton(MouseButton::left, ButtonAction::click, std::nullopt); }),
      "Platform input bridge failed: Failed to create click events");
  EXPECT_EQ(reason([&] { bridge.postScroll(0, 3, false); }),
            "Platform input bridge failed: Failed to create scroll event");
  EXPECT_EQ(reason([&] { bridge.postKeyEvent(0, KeyAction::down, {}); }),
            "Platform input bridge failed: Failed to create key event");
  EXPECT_EQ(reason([&] { bridge.postTextInput("x"); }),
            "Platform input bridge failed: Failed to create text input event");
  bridge.releaseHeldPointerButton();  // never throws
}

}  // namespace
}  // namespace norvane
