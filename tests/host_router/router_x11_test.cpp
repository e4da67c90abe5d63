// The whole input path on a real X server: authenticated envelopes through the router, the
// injection service with the RandR layout and the permission probe, and the XTest bridge.

#include "../input_control/xev_capture.h"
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

}  // namespace
}  // namespace norvane
