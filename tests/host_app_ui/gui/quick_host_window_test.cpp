#include "host_app_ui/qt/quick_host_window.h"

#include <gtest/gtest.h>

#include <QQuickWindow>

#include "../process_events_until.h"

namespace norvane::test {
namespace {

// While the launch holds the window, a request to show it waits for the release; one put away
// meanwhile is dropped.
TEST(QuickHostWindowTest, AShowRequestedWhileHeldIsCarriedOutOnRelease) {
  QQuickWindow window;
  QuickHostWindow host(&window, [](QuickHostWindow&) {});
  host.holdShowing();
  host.makeKeyAndOrderFront();
  EXPECT_FALSE(window.isVisible());
  host.releaseShowing();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(processEventsUntil([&] { return window.isExposed(); }));

  host.orderOut();
  host.holdShowing();
  host.makeKeyAndOrderFront();
  host.orderOut();
  host.releaseShowing();
  EXPECT_FALSE(window.isVisible());
  // Released, it shows at once again.
  host.makeKeyAndOrderFront();
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace norvane::test
