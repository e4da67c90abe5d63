// The whole input path on a real X server: authenticated envelopes through the router, the
// injection service with the RandR layout and the permission probe, and the XTest bridge.

#include "../../input_control/xev_capture.h"
#include "capture_engine/linux/randr_display_layout_provider.h"
#include "input_control/host_input_injection_service.h"
#include "input_control/linux/xtest_input_bridge.h"
#include "permissions/linux/x11_permission_platform.h"
#include "router_test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using test::XevCapture;

struct X11Desktop {
  X11Desktop() {
    EXPECT_EQ(display.run("xrandr --setmonitor LEFT 1920/508x1080/286+0+0 none"), 0);
    EXPECT_EQ(display.run("xrandr --setmonitor RIGHT 800/211x600/158+1920+0 none"), 0);
  }
  std::string displayID(const std::string& name) {
    for (const auto& d : layouts.currentDisplayLayout().displays) {
      if (d.name == name) return d.id;
    }
    ADD_FAILURE() << "no monitor " << name;
    return {};
  }

  test::XvfbDisplay display{"2720x1080x24"};
  RandrDisplayLayoutProvider layouts{{display.name(), 1000ms, {}}};
  X11PermissionPlatform permissions{X11PermissionPlatform::Options{display.name()}};
  std::shared_ptr<HostInputInjectionService> service = std::make_shared<HostInputInjectionService>(
      std::make_shared<XTestInputBridge>(XTestInputBridge::Options{display.name()}),
      [this] { return permissions.isAccessibilityTrusted(); },
      [this]() -> asio::awaitable<DisplayLayout> { co_return layouts.currentDisplayLayout(); });
};

TEST(RouterX11, ClientInputReachesTheDesktop) {
  X11Desktop desktop;
  XevCapture xev(desktop.display);
  test::RouterHarness h(desktop.service);
  h.arm();
  h.handshake();
  const auto input = [&](InputCommand command) {
    h.deliver(h.next(DataChannelEnvelope::inputCommand({h.session, std::move(command)})));
  };

  // Display-local (10, 20) on the second monitor.
  input(PointerMoveCommand{{10, 20}, desktop.displayID("RIGHT"), true});
  EXPECT_EQ(test::mouseLocation(desktop.display), std::make_pair(1930, 20));

  // Into the xev window (focus follows the pointer), then text and a blocked combination.
  input(PointerMoveCommand{{50, 50}, desktop.displayID("LEFT"), true});
  input(TextInputCommand{"Ab!\xC3\xA9"});
  input(KeyCommand{12, KeyAction::down, KeyboardModifierFlags::command});  // Command-Q: quit
  input(KeyCommand{12, KeyAction::up, KeyboardModifierFlags::command});
  input(KeyCommand{11, KeyAction::down, {}});  // a last "b" to know xev has seen everything
  input(KeyCommand{11, KeyAction::up, {}});

  const auto events = xev.waitFor("KeyRelease", "b");
  EXPECT_EQ(XevCapture::details(events, "KeyPress"),
            (std::vector<std::string>{"A", "b", "exclam", "eacute", "b"}));
  EXPECT_EQ(h.log.rejections(),
            std::vector<std::string>(
                2, "invalidContent(\"Blocked dangerous key combination (keyCode=12)\")"));
  EXPECT_EQ(h.router->commandsProcessed(), 5u);
  EXPECT_EQ(h.router->commandsRejected(), 2u);
}

// This desktop's own dangerous shortcuts are refused before the injector: the server never sees
// them, while the same keys with other modifiers arrive.
TEST(RouterX11, TheDesktopsDangerousShortcutsNeverReachTheServer) {
  using M = KeyboardModifierFlags;
  X11Desktop desktop;
  XevCapture xev(desktop.display);
  test::RouterHarness h(desktop.service);
  h.arm();
  h.handshake();
  const auto press = [&](std::uint16_t keyCode, KeyboardModifierFlags modifiers) {
    for (KeyAction action : {KeyAction::down, KeyAction::up}) {
      h.deliver(h.next(
          DataChannelEnvelope::inputCommand({h.session, KeyCommand{keyCode, action, modifiers}})));
    }
  };
  h.deliver(h.next(DataChannelEnvelope::inputCommand(
      {h.session, PointerMoveCommand{{50, 50}, desktop.displayID("LEFT"), true}})));

  press(122, M::command | M::option);            // Control-Alt-F1: switch terminal
  press(51, M::control | M::option);             // Control-Alt-Backspace: end the server
  press(117, M::control | M::option);            // Control-Alt-Delete: log out
  press(37, M::command | M::control);            // Super-L: lock
  press(122, M::control);                        // Control-F1 passes
  press(37, M::control | M::option | M::shift);  // Control-Alt-Shift-L passes
  press(11, {});                                 // a last "b" to know xev has seen everything

  constexpr unsigned kShift = 0x1, kControl = 0x4, kAlt = 0x8;
  const auto events = xev.waitFor("KeyRelease", "b");
  std::vector<std::pair<std::string, unsigned>> presses;
  for (const auto& e : events) {
    if (e.type == "KeyPress" && !XevCapture::isModifier(e.detail))
      presses.emplace_back(e.detail, e.state & 0xff);
  }
  EXPECT_EQ(presses, (std::vector<std::pair<std::string, unsigned>>{
                         {"F1", kControl}, {"L", kShift | kControl | kAlt}, {"b", 0}}));
  std::vector<std::string> expected;
  for (const char* code : {"122", "51", "117", "37"}) {
    for (int i = 0; i < 2; ++i) {
      expected.push_back(
          std::string("invalidContent(\"Blocked dangerous key combination (keyCode=") + code +
          ")\")");
    }
  }
  EXPECT_EQ(h.log.rejections(), expected);
}

}  // namespace
}  // namespace norvane
