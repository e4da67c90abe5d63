// The main window's real pages over the fake environment, at the default size and at the smallest
// the window allows, in light and dark: what the user must see lies inside the window and nothing
// covers it. The settings popover hangs under the toolbar with one scroll area that reaches its
// last row and opens at the top each time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../frames_drawn.h"
#include "../keyboard_focus.h"
#include "../process_events_until.h"
#include "design_fixture.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/host_view_types.h"

namespace norvane {
namespace {

using test::nameOf;
using test::within;

const QSize kDefaultSize(720, 520);
const QSize kMinimumSize(420, 480);

QString fakesImport() {
  return QStringLiteral("import \"file://" NORVANE_FIXTURES_DIR "/../host_app_ui/quick/fakes\"\n");
}

// The window's root view with its real pages; `environment` adds to the fake environment.
QString layoutShellFixture(bool dark, const QString& environment) {
  return fakesImport() +
         QStringLiteral(
             "import \"qrc:/norvane/qml/shell\"\n"
             "Item {\n"
             "  FakeEnvironment { id: env; %2\n"
             "    settings: ({ 'host.onboarding.completed': true,\n"
             "                 'host.didShowPermissionExplainer': true,\n"
             "                 'host.appearance.dark': %1 }) }\n"
             "  HostShellView { objectName: 'shell'; anchors.fill: parent; environment: env }\n"
             "}\n")
             .arg(dark ? "true" : "false", environment);
}

// An item by name among the items drawn in the window of `from`, popups included: a Repeater's
// items are not QObject children of the view.
QQuickItem* drawnItem(QQuickItem* from, const QString& name) {
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems())
    if (QQuickItem* found = drawnItem(child, name)) return found;
  return nullptr;
}

QQuickItem* drawnItem(QObject& root, const QString& name) {
  auto* item = qobject_cast<QQuickItem*>(&root);
  return item && item->window() ? drawnItem(item->window()->contentItem(), name) : nullptr;
}

// A popup by name among those the view's items declare (a popup is a QObject, not an item; a
// loaded page's popups are the QObject children of its items as drawn).
QObject* drawnPopup(QObject& root, const QString& name) {
  if (QObject* found = root.findChild<QObject*>(name)) return found;
  auto* item = qobject_cast<QQuickItem*>(&root);
  if (!item || !item->window()) return nullptr;
  std::vector<QQuickItem*> todo{item->window()->contentItem()};
  while (!todo.empty()) {
    QQuickItem* at = todo.back();
    todo.pop_back();
    if (QObject* found = at->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return found;
    for (QQuickItem* child : at->childItems()) todo.push_back(child);
  }
  return nullptr;
}

QRectF sceneRect(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// `inner` inside `outer`, give or take the half pixel of rounding.
bool inside(const QRectF& outer, const QRectF& inner) {
  return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner);
}

std::string describe(const QRectF& r) {
  return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
         std::to_string(r.width()) + "x" + std::to_string(r.height()) + ")";
}

// Asks the window for the settings popover; its page once it stands open with the page built.
QObject* openSettings(QObject& root) {
  auto* shell = root.findChild<QObject*>("shell");
  if (!shell) return nullptr;
  shell->setProperty("showSettings", true);
  auto* popover = root.findChild<QObject*>("settingsPopover");
  if (!popover || !popover->property("opened").toBool()) return nullptr;
  return popover->property("page").value<QObject*>();
}

// Every Flickable at or under `item` that has more content than room.
std::vector<QQuickItem*> scrollingAreas(QQuickItem* item) {
  std::vector<QQuickItem*> found;
  if (item->inherits("QQuickFlickable") &&
      item->property("contentHeight").toReal() > item->height() + 1)
    found.push_back(item);
  for (QQuickItem* child : item->childItems())
    for (QQuickItem* area : scrollingAreas(child)) found.push_back(area);
  return found;
}

// One notch of a mouse wheel, down. Each carries a later time stamp, as a real wheel's do: the
// scroll areas measure the wheel's speed by them.
void wheelDown(QQuickWindow& window, QPointF at) {
  static ulong timestamp = 0;
  QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  timestamp += 100;
  event.setTimestamp(timestamp);
  QCoreApplication::sendEvent(&window, &event);
}

// The environment with every card of the dashboard at once: a pending approval with its
// deadline, the metrics and the permission banner.
QString everyCard() {
  return "phase: 'trustPending'; advertiserStatus: 'advertised';\n"
         "pendingTrustPrompt: ({ id: 'A', displayName: \"Ana's iPad\", fingerprint: "
         "'3f9a0c1b2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8' });\n"
         "pendingTrustPromptDeadline: new Date(Date.now() + 60000);\n"
         "Component.onCompleted: permissionsViewModel.statuses = [\n"
         "  { kind: 'screenRecording', title: 'Display access (X server)', summary: 'Denied',\n"
         "    authorizationState: 'denied', isRequired: true }]";
}

// The environment with the permission banner (a required permission denied) and a paired
// device, so that every popover and sheet can be opened and the paired devices' Clear All pressed.
QString blockedWithAPairedDevice() {
  return "phase: 'awaitingClient'; advertiserStatus: 'advertised';\n"
         "pairedDevicesViewModel: FakePairedDevicesViewModel { trustedPeers: [\n"
         "  { id: 'A1', displayName: \"Ana's iPad\", isRevoked: false, trustedAt: new Date(),\n"
         "    fingerprint: '3f9a0c1b2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8' }] "
         "}\n"
         "Component.onCompleted: permissionsViewModel.statuses = [\n"
         "  { kind: 'screenRecording', title: 'Display access (X server)', summary: 'Denied',\n"
         "    authorizationState: 'denied', isRequired: true }]";
}

// Waits until `items` stand where they stay: a running animation moves them every drawn frame,
// so still over three drawn frames they have arrived. False when they never do.
bool standStill(QQuickWindow& window, const std::vector<QQuickItem*>& items) {
  // Frames are reported from the render thread, queued: one still queued after the disconnect
  // arrives later, so the state is owned by the connection.
  struct Still {
    std::vector<QRectF> last;
    int frames = 0;
  };
  const auto still = std::make_shared<Still>();
  const auto connection =
      QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [still, items] {
        std::vector<QRectF> now;
        for (const QQuickItem* item : items) now.push_back(sceneRect(item));
        still->frames = now == still->last ? still->frames + 1 : 0;
        still->last = std::move(now);
      });
  const bool stood = test::processEventsUntil([&] {
    window.update();
    return still->frames >= 3;
  });
  QObject::disconnect(connection);
  return stood;
}

class LayoutAtSize : public ::testing::TestWithParam<std::tuple<bool, QSize>> {
 protected:
  void SetUp() override { registerHostViewQmlTypes(); }
  void TearDown() override { AppColor::instance().setDark(false); }
  bool dark() const { return std::get<0>(GetParam()); }
  QSize size() const { return std::get<1>(GetParam()); }
  QString name(const char* what) const {
    return QStringLiteral("layout_%1_%2_%3")
        .arg(what, dark() ? "dark" : "light", size().width() == 720 ? "default" : "min");
  }
};

// The popover stays under the toolbar inside the window; the page inside is the one area that
// scrolls; the wheel brings "Open Setup Guide" into view; opened again, it starts at the top.
TEST_P(LayoutAtSize, SettingsPopoverScrollsOnceToItsLastRowAndOpensAtTheTop) {
  auto popoverOf = [](QObject& root) { return root.findChild<QObject*>("settingsPopover"); };
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    return openSettings(root) && root.findChild<QQuickItem*>("openSetupGuideButton");
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    QObject* popover = popoverOf(root);
    auto* content = popover->property("contentItem").value<QQuickItem*>();
    auto* background = popover->property("background").value<QQuickItem*>();
    auto* toolbar = root.findChild<QQuickItem*>("toolbar");
    ASSERT_TRUE(content && background && toolbar);
    const QRectF windowRect(QPointF(0, 0), QSizeF(window.size()));
    const QRectF box = sceneRect(background);
    EXPECT_TRUE(inside(windowRect, box)) << describe(box);
    EXPECT_GE(box.top(), sceneRect(toolbar).bottom()) << "covers the toolbar: " << describe(box);

    // The popup's own area holds the page; only the page scrolls.
    QQuickItem* frame = content;
    while (frame->parentItem() && frame->parentItem() != window.contentItem() &&
           !frame->parentItem()->inherits("QQuickOverlay"))
      frame = frame->parentItem();
    const auto areas = scrollingAreas(frame);
    ASSERT_EQ(areas.size(), 1u) << "scroll areas inside one another";
    QQuickItem* scroll = areas.front();

    auto* last = root.findChild<QQuickItem*>("openSetupGuideButton");
    const QRectF view = sceneRect(scroll).intersected(sceneRect(content));
    EXPECT_FALSE(inside(view, sceneRect(last))) << "the last row shows without scrolling";
    const QPointF over = sceneRect(content).center();
    EXPECT_TRUE(test::processEventsUntil([&] {
      wheelDown(window, over);
      return inside(view, sceneRect(last)) && !scroll->property("moving").toBool();
    })) << "the wheel stopped at "
        << scroll->property("contentY").toReal() << " of "
        << scroll->property("contentHeight").toReal();

    auto* shell = root.findChild<QObject*>("shell");
    shell->setProperty("showSettings", false);
    ASSERT_TRUE(test::processEventsUntil([&] { return !popover->property("visible").toBool(); }));
    shell->setProperty("showSettings", true);
    ASSERT_TRUE(test::processEventsUntil([&] {
      return popover->property("opened").toBool() &&
             root.findChild<QQuickItem*>("openSetupGuideButton");
    }));
    for (QQuickItem* area : scrollingAreas(frame))
      EXPECT_EQ(area->property("contentY").toReal(), area->property("originY").toReal())
          << "reopened scrolled";
  };
  auto view = test::renderFixture(layoutShellFixture(dark(), ""), size(), name("settings"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// The dashboard while streaming with the phase notice up: every card and control lies inside the
// window, none under the toolbar, and the notice covers neither the status card's title nor its
// Stop button.
TEST_P(LayoutAtSize, DashboardFitsTheWindowAndTheNoticeCoversNoControl) {
  const QString streaming =
      "phase: 'streaming'; advertiserStatus: 'advertised'; connectedClientName: \"Ana's iPad\"";
  auto dashboardOf = [](QObject& root) -> QObject* {
    auto* loader = root.findChild<QObject*>("dashboard");
    return loader ? loader->property("item").value<QObject*>() : nullptr;
  };
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    QObject* dashboard = dashboardOf(root);
    if (!dashboard) return false;
    dashboard->setProperty("lightNotificationText", "Live session started");
    dashboard->setProperty("showLightNotification", true);
    auto* notice = root.findChild<QQuickItem*>("lightNotification");
    auto* stop = root.findChild<QQuickItem*>("stopButton");
    // Shown once it has come all the way in and the column has made its room.
    return notice && stop && notice->opacity() == 1 && stop->isVisible();
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    auto* toolbar = root.findChild<QQuickItem*>("toolbar");
    ASSERT_NE(toolbar, nullptr);
    QRectF below(QPointF(0, 0), QSizeF(window.size()));
    below.setTop(sceneRect(toolbar).bottom());
    // Animations ease the column into place: wait until it stands where it will stay.
    auto* notice = root.findChild<QQuickItem*>("lightNotification");
    auto* stop = root.findChild<QQuickItem*>("stopButton");
    auto* title = root.findChild<QQuickItem*>("heroPrimary");
    ASSERT_TRUE(notice && stop && title);
    EXPECT_TRUE(standStill(window, {stop, notice}));
    for (const char* name : {"heroPrimary", "heroSecondary", "statusDot", "stopButton",
                             "restartButton", "addressRow_lan", "thermalTile", "fpsTile",
                             "bitrateTile", "lightNotification", "settingsButton", "guideButton"}) {
      SCOPED_TRACE(name);
      auto* item = drawnItem(root, name);
      ASSERT_NE(item, nullptr);
      EXPECT_TRUE(item->isVisible());
      const QRectF area = sceneRect(item);
      const bool inToolbar =
          std::string(name) == "settingsButton" || std::string(name) == "guideButton";
      EXPECT_TRUE(inside(inToolbar ? QRectF(QPointF(0, 0), QSizeF(window.size())) : below, area))
          << describe(area) << " in " << describe(below);
    }
    EXPECT_FALSE(sceneRect(notice).intersects(sceneRect(title)))
        << describe(sceneRect(notice)) << " over the title " << describe(sceneRect(title));
    EXPECT_FALSE(sceneRect(notice).intersects(sceneRect(stop)))
        << describe(sceneRect(notice)) << " over Stop " << describe(sceneRect(stop));
  };
  auto view =
      test::renderFixture(layoutShellFixture(dark(), streaming), size(), name("streaming"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// Every card at once (a pending approval, the metrics, the permission banner) is taller than the
// window: the dashboard scrolls, and at its end the last card lies whole inside the window.
TEST_P(LayoutAtSize, ATallDashboardScrollsToItsLastCard) {
  const QString everything = everyCard();
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    auto* banner = drawnItem(root, "permissionBanner");
    auto* trust = drawnItem(root, "trustBanner");
    return banner && banner->isVisible() && trust && trust->isVisible() &&
           trust->property("item").value<QQuickItem*>() && trust->height() > 0;
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    // The approval alert over the window is not what this looks at.
    if (auto* alert = root.findChild<QObject*>("trustAlert"))
      QMetaObject::invokeMethod(alert, "close");
    auto* scroll = drawnItem(root, "dashboardScroll");
    auto* banner = drawnItem(root, "permissionBanner");
    auto* toolbar = root.findChild<QQuickItem*>("toolbar");
    ASSERT_TRUE(scroll && banner && toolbar);
    QRectF below(QPointF(0, 0), QSizeF(window.size()));
    below.setTop(sceneRect(toolbar).bottom());
    EXPECT_GT(scroll->property("contentHeight").toReal(), scroll->height());
    EXPECT_TRUE(test::processEventsUntil([&] {
      const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
      scroll->setProperty("contentY", std::max<qreal>(0, end));
      return inside(below, sceneRect(banner));
    })) << describe(sceneRect(banner))
        << " in " << describe(below);
    for (const char* name : {"trustBanner", "stopButton", "fixButton"}) {
      auto* item = drawnItem(root, name);
      ASSERT_NE(item, nullptr) << name;
      EXPECT_GE(sceneRect(item).left(), -0.5) << name;
      EXPECT_LE(sceneRect(item).right(), window.width() + 0.5) << name;
    }
  };
  auto view = test::renderFixture(layoutShellFixture(dark(), everything), size(),
                                  name("everything"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// A pending approval, as the host shows one: the alert over the window and, under it, the banner
// with its one-time code above the status card, the connect card and the metrics. Nothing can
// scroll the dashboard while the alert stands over it, so every card stands whole in the window,
// also at the smallest size.
TEST_P(LayoutAtSize, APendingApprovalsCardsStandWholeUnderTheAlert) {
  const QString pending =
      "phase: 'trustPending'; advertiserStatus: 'advertised';\n"
      "pendingTrustPrompt: ({ id: 'A', displayName: \"Ana's iPad\", code: 'EYFIMZTN', "
      "fingerprint: '3f9a0c1b2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8' });\n"
      "pendingTrustPromptDeadline: new Date(Date.now() + 60000)";
  const char* cards[] = {"trustBanner", "heroPrimary", "stopButton", "connectSection",
                         "thermalTile", "fpsTile",     "bitrateTile"};
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    auto* alert = root.findChild<QObject*>("trustAlert");
    auto* banner = drawnItem(root, "trustBanner");
    auto* metrics = drawnItem(root, "metricsRow");
    return alert && alert->property("opened").toBool() && banner && banner->height() > 0 &&
           metrics && metrics->isVisible();
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    auto* toolbar = root.findChild<QQuickItem*>("toolbar");
    ASSERT_NE(toolbar, nullptr);
    QRectF below(QPointF(0, 0), QSizeF(window.size()));
    below.setTop(sceneRect(toolbar).bottom());
    std::vector<QQuickItem*> items;
    for (const char* name : cards) {
      items.push_back(drawnItem(root, name));
      ASSERT_NE(items.back(), nullptr) << name;
    }
    // The banner fades in and the cards below it slide down to make room.
    EXPECT_TRUE(standStill(window, items));
    for (QQuickItem* item : items) {
      EXPECT_TRUE(item->isVisible()) << nameOf(item);
      EXPECT_TRUE(inside(below, sceneRect(item)))
          << nameOf(item) << " " << describe(sceneRect(item)) << " in " << describe(below);
    }
    EXPECT_TRUE(root.findChild<QObject*>("trustAlert")->property("opened").toBool());
  };
  auto view = test::renderFixture(layoutShellFixture(dark(), pending), size(),
                                  name("pending_approval"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// How opaque `item` is drawn: its own opacity and that of every item it is drawn in.
qreal drawnOpacity(const QQuickItem* item) {
  qreal opacity = 1;
  for (; item; item = item->parentItem()) opacity *= item->opacity();
  return opacity;
}

// A sheet of the settings page stands alone over the dimmed window, as the window's other sheets
// do: the settings popover under it is not drawn (its text would show round a sheet smaller than
// the window, as at the smallest size), and it is back, still open, once the sheet closes.
TEST_P(LayoutAtSize, ASheetOfTheSettingsPageStandsAloneOverTheWindow) {
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) { return openSettings(root) != nullptr; };
  checks.inspect = [&](QQuickWindow&, QObject& root) {
    auto* popover = root.findChild<QObject*>("settingsPopover");
    ASSERT_NE(popover, nullptr);
    auto* box = popover->property("background").value<QQuickItem*>();
    ASSERT_NE(box, nullptr);
    for (const char* flag : {"showPairedDevices", "showDiagnostics"}) {
      SCOPED_TRACE(flag);
      QObject* page = openSettings(root);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(drawnOpacity(box), 1.0);
      page->setProperty(flag, true);
      EXPECT_TRUE(test::processEventsUntil([&] { return drawnOpacity(box) == 0.0; }));
      page->setProperty(flag, false);
      EXPECT_TRUE(test::processEventsUntil([&] { return drawnOpacity(box) == 1.0; }));
      EXPECT_TRUE(popover->property("opened").toBool());
    }
  };
  auto view = test::renderFixture(layoutShellFixture(dark(), blockedWithAPairedDevice()), size(),
                                  name("settings_sheets"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// The permissions page, opened from the banner's Fix: its popover lies inside the window and
// under the toolbar at either size, as the settings popover does, and the page scrolls within it.
TEST_P(LayoutAtSize, PermissionsPopoverStaysInsideTheWindowUnderTheToolbar) {
  const QString blocked = blockedWithAPairedDevice();
  auto popoverOf = [](QObject& root) { return drawnPopup(root, "permissionsPopover"); };
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    auto* banner = drawnItem(root, "permissionBanner");
    if (!banner || !banner->isVisible()) return false;
    banner->property("dashboard").value<QObject*>()->setProperty("showPermissions", true);
    QObject* popover = popoverOf(root);
    return popover && popover->property("opened").toBool() && drawnItem(root, "summary");
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    QObject* popover = popoverOf(root);
    auto* background = popover->property("background").value<QQuickItem*>();
    auto* toolbar = root.findChild<QQuickItem*>("toolbar");
    ASSERT_TRUE(background && toolbar);
    const QRectF box = sceneRect(background);
    EXPECT_TRUE(inside(QRectF(QPointF(0, 0), QSizeF(window.size())), box)) << describe(box);
    EXPECT_GE(box.top(), sceneRect(toolbar).bottom()) << "covers the toolbar: " << describe(box);
  };
  auto view =
      test::renderFixture(layoutShellFixture(dark(), blocked), size(), name("permissions"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// The toolbar's hover help is not drawn over an open popover: hovering the Widget button with the
// settings popover open shows no help (it fell on the popover's title at the minimum size); with
// nothing open it does.
TEST_P(LayoutAtSize, ToolbarHelpStaysAwayFromAnOpenPopover) {
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) { return openSettings(root) != nullptr; };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    auto* button = root.findChild<QQuickItem*>("widgetButton");
    ASSERT_NE(button, nullptr);
    const QQmlProperty help(button, QStringLiteral("ToolTip.visible"), qmlContext(button));
    ASSERT_TRUE(help.isValid());
    // The help shows as soon as it may: its absence is then the rule's, not the delay's.
    QQmlProperty(button, QStringLiteral("ToolTip.delay"), qmlContext(button)).write(0);
    const QPointF over = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    const auto hover = [&] {
      QMouseEvent move(QEvent::MouseMove, over, window.mapToGlobal(over), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&window, &move);
      return button->property("hovered").toBool();
    };
    ASSERT_TRUE(test::processEventsUntil(hover));
    EXPECT_FALSE(
        test::processEventsUntil([&] { return help.read().toBool(); }, std::chrono::seconds(1)))
        << "help over the settings popover";
    root.findChild<QObject*>("shell")->setProperty("showSettings", false);
    EXPECT_TRUE(test::processEventsUntil([&] { return hover() && help.read().toBool(); }));
  };
  auto view =
      test::renderFixture(layoutShellFixture(dark(), ""), size(), name("toolbar_help"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// The control draws its focus ring.
bool ringShown(QQuickItem* item) {
  std::vector<QQuickItem*> todo{item};
  while (!todo.empty()) {
    QQuickItem* at = todo.back();
    todo.pop_back();
    if (at->objectName() == "focusRing" && at->isVisible() && at->opacity() > 0) return true;
    for (QQuickItem* child : at->childItems()) todo.push_back(child);
  }
  return false;
}

// Every control the keyboard reaches draws its ring while it has the keyboard: Tab goes round the
// window (the dashboard with its banners and addresses, and the settings popover), and each
// control it stops at shows a visible ring. Text fields show their own cursor instead.
TEST_P(LayoutAtSize, EveryControlTheKeyboardReachesShowsItsRing) {
  const QString everything = everyCard();
  // Tabs round the window once; the controls stopped at, by name (or class), without a ring.
  const auto tabRound = [&](QQuickWindow& window, int* stops) {
    std::vector<std::string> missing;
    QQuickItem* first = nullptr;
    for (int press = 0; press < 120; ++press) {
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QCoreApplication::sendEvent(&window, &tab);
      QKeyEvent up(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
      QCoreApplication::sendEvent(&window, &up);
      QQuickItem* focused = window.activeFocusItem();
      if (!focused || focused == first) break;
      if (!first) first = focused;
      if (focused->inherits("QQuickTextInput") || focused->inherits("QQuickTextEdit") ||
          !focused->property("visualFocus").isValid())
        continue;
      ++*stops;
      window.update();
      QCoreApplication::processEvents();
      if (!focused->property("visualFocus").toBool() || !ringShown(focused))
        missing.push_back(focused->objectName().isEmpty()
                              ? std::string(focused->metaObject()->className())
                              : focused->objectName().toStdString());
    }
    return missing;
  };
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    auto* banner = drawnItem(root, "permissionBanner");
    auto* alert = root.findChild<QObject*>("trustAlert");
    return banner && banner->isVisible() && alert && alert->property("opened").toBool();
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    window.requestActivate();
    test::processEventsUntil([&] { return window.isActive(); });
    // The alert first: it opens with its default button, Reject, ringed.
    auto* reject = drawnItem(root, "trustAlertReject");
    ASSERT_NE(reject, nullptr);
    EXPECT_TRUE(reject->hasActiveFocus());
    EXPECT_TRUE(ringShown(reject));
    int stops = 0;
    auto missing = tabRound(window, &stops);
    EXPECT_GE(stops, 2) << "the alert's two buttons";
    QMetaObject::invokeMethod(root.findChild<QObject*>("trustAlert"), "close");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !root.findChild<QObject*>("trustAlert")->property("visible").toBool(); }));
    stops = 0;
    auto more = tabRound(window, &stops);
    EXPECT_GE(stops, 8) << "the toolbar and the dashboard";
    missing.insert(missing.end(), more.begin(), more.end());
    ASSERT_TRUE(test::processEventsUntil([&] { return openSettings(root) != nullptr; }));
    stops = 0;
    more = tabRound(window, &stops);
    EXPECT_GE(stops, 8) << "the settings popover";
    missing.insert(missing.end(), more.begin(), more.end());
    std::string names;
    for (const auto& n : missing) names += n + " ";
    EXPECT_TRUE(missing.empty()) << "without a ring: " << names;
  };
  auto view =
      test::renderFixture(layoutShellFixture(dark(), everything), size(), name("focus"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// A key pressed and released in `window`, as the keyboard sends it.
void press(QQuickWindow& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(&window, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(&window, &up);
}

// Each popup holds the keyboard while it is open and gives it back when it closes. Opened from its
// control by the keyboard, its page scrolls with PageDown, End and Home; Tab and Shift+Tab go round
// its own controls only, each ringed and scrolled into sight; Escape closes it and the control
// that opened it has the keyboard again, ringed. The explainer opens with Continue ringed; a sheet
// opens with Done ringed, at the end of its title bar's row, and Shift+Tab goes to the row's
// nearest control, never at once to the one that empties something.
TEST_P(LayoutAtSize, EachPopupHoldsTheKeyboardAndGivesItBack) {
  const QString blocked = blockedWithAPairedDevice();
  struct Case {
    const char* name;
    const char* popup;
    const char* opener;               // none: opened by its owner, not by a control
    bool inSettings;                  // the opener is on the settings popover's page
    const char* startsOn = nullptr;   // the control the keyboard starts on, ringed
    const char* oneBackOn = nullptr;  // and the one a Shift+Tab moves it to
  };
  const Case cases[] = {
      {"settings popover", "settingsPopover", "settingsButton", false},
      {"widget help", "widgetPopover", "widgetButton", false},
      {"setup guide", "onboardingSheet", "guideButton", false},
      {"permissions", "permissionsPopover", "fixButton", false},
      {"paired devices", "pairedDevicesSheet", "pairedDevicesButton", true, "doneButton",
       "refreshButton"},
      {"connection log", "diagnosticsSheet", "connectionLogButton", true, "doneButton",
       "reloadButton"},
      {"permission explainer", "explainerSheet", nullptr, false, "continueButton"},
  };
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    auto* banner = drawnItem(root, "permissionBanner");
    return banner && banner->isVisible();
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    window.requestActivate();
    test::processEventsUntil([&] { return window.isActive(); });
    auto* shell = root.findChild<QObject*>("shell");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A page built afresh: the one the popover dropped last time may linger until deleted.
      QQuickItem* page = qobject_cast<QQuickItem*>(&root);
      if (c.inSettings) {
        ASSERT_TRUE(test::processEventsUntil([&] {
          page = qobject_cast<QQuickItem*>(openSettings(root));
          return page != nullptr;
        }));
      }
      QQuickItem* opener = c.opener ? drawnItem(page, c.opener) : nullptr;
      if (c.opener) {
        ASSERT_NE(opener, nullptr);
        opener->forceActiveFocus(Qt::TabFocusReason);
        press(window, Qt::Key_Space);
      } else {
        auto* dashboard = root.findChild<QObject*>("dashboard")->property("item").value<QObject*>();
        dashboard->setProperty("showPermissionExplainer", true);
      }
      QObject* popup = nullptr;
      ASSERT_TRUE(test::processEventsUntil([&] {
        popup = c.inSettings ? page->findChild<QObject*>(c.popup) : drawnPopup(root, c.popup);
        return popup && popup->property("opened").toBool();
      }));
      ASSERT_TRUE(test::framesDrawn(window, 2));  // as the user sees it, laid out
      auto* content = popup->property("contentItem").value<QQuickItem*>();
      ASSERT_NE(content, nullptr);
      QQuickItem* box = content->parentItem();  // the popup's own item
      if (c.startsOn) {
        QQuickItem* focused = window.activeFocusItem();
        EXPECT_EQ(nameOf(focused), c.startsOn);
        EXPECT_TRUE(within(focused, box));
        EXPECT_TRUE(focused && focused->property("visualFocus").toBool() && ringShown(focused));
      }
      if (c.oneBackOn) {
        QQuickItem* start = window.activeFocusItem();
        press(window, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(nameOf(window.activeFocusItem()), c.oneBackOn);
        press(window, Qt::Key_Tab);
        EXPECT_EQ(window.activeFocusItem(), start) << nameOf(window.activeFocusItem());
      }

      // The page's keys, before Tab gives a control the keyboard.
      const auto areas = scrollingAreas(box);
      if (!areas.empty()) {
        QQuickItem* area = areas.front();
        const auto contentY = [area] { return area->property("contentY").toReal(); };
        const qreal end = area->property("contentHeight").toReal() - area->height();
        press(window, Qt::Key_End);
        EXPECT_NEAR(contentY(), end, 1) << "End";
        press(window, Qt::Key_Home);
        EXPECT_EQ(contentY(), 0) << "Home";
        press(window, Qt::Key_PageDown);
        EXPECT_GT(contentY(), 0) << "PageDown";
        press(window, Qt::Key_PageUp);
        EXPECT_EQ(contentY(), 0) << "PageUp";
      }

      // Round the popup's controls both ways; a control out of sight is scrolled into it.
      for (const int key : {int(Qt::Key_Tab), int(Qt::Key_Backtab)}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        std::vector<QQuickItem*> stops;
        for (int presses = 0; presses < 60; ++presses) {
          press(window, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
          QQuickItem* focused = window.activeFocusItem();
          ASSERT_TRUE(within(focused, box)) << "the keyboard left for " << nameOf(focused);
          if (!stops.empty() && focused == stops.front()) break;
          stops.push_back(focused);
          if (!focused->property("visualFocus").isValid() || focused->inherits("QQuickTextInput") ||
              focused->inherits("QQuickTextEdit"))
            continue;
          EXPECT_TRUE(focused->property("visualFocus").toBool() && ringShown(focused))
              << nameOf(focused) << " without a ring";
          for (QQuickItem* area : areas) {
            if (!within(focused, area)) continue;
            EXPECT_TRUE(test::processEventsUntil(
                [&] { return inside(sceneRect(area), sceneRect(focused)); },
                std::chrono::seconds(10)))
                << nameOf(focused) << " " << describe(sceneRect(focused)) << " out of sight in "
                << describe(sceneRect(area));
          }
        }
        EXPECT_LT(stops.size(), 60u) << "Tab never came round";
      }

      press(window, Qt::Key_Escape);
      ASSERT_TRUE(test::processEventsUntil([&] { return !popup->property("visible").toBool(); }));
      if (opener) {
        QQuickItem* focused = window.activeFocusItem();
        EXPECT_EQ(focused, opener) << "the keyboard went to " << nameOf(focused);
        EXPECT_TRUE(opener->property("visualFocus").toBool());
      }
      if (c.inSettings) {
        shell->setProperty("showSettings", false);
        ASSERT_TRUE(test::processEventsUntil([&] {
          return !root.findChild<QObject*>("settingsPopover")->property("visible").toBool();
        }));
      }
    }
  };
  auto view =
      test::renderFixture(layoutShellFixture(dark(), blocked), size(), name("keyboard"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// The sum of a pixel's channels: how light it is, to compare two pictures by.
int lightness(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.red() + c.green() + c.blue();
}

// Each popover and sheet stands off the window in the design system's one way: its border shows
// all round the page on it, halfway down its left side (a page that drew a backdrop of its own
// covered it), and a popover casts its shadow on the window just below it (that place is darker
// than with the popover closed; a sheet dims the window, so it is not compared).
TEST_P(LayoutAtSize, EachPopoverAndSheetShowsItsBorderAndCastsItsShadow) {
  struct Case {
    const char* name;
    const char* popup;
    const char* flag;  // on the shell, the dashboard or the settings page
    enum Owner { shell, dashboard, settingsPage } owner;
    bool modal;
  };
  const Case cases[] = {
      {"settings popover", "settingsPopover", "showSettings", Case::shell, false},
      {"widget help", "widgetPopover", "showWidgetHelp", Case::shell, false},
      {"permissions", "permissionsPopover", "showPermissions", Case::dashboard, false},
      {"setup guide", "onboardingSheet", "showOnboarding", Case::shell, true},
      {"paired devices", "pairedDevicesSheet", "showPairedDevices", Case::settingsPage, true},
      {"connection log", "diagnosticsSheet", "showDiagnostics", Case::settingsPage, true},
      {"permission explainer", "explainerSheet", "showPermissionExplainer", Case::dashboard, true},
  };
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    auto* banner = drawnItem(root, "permissionBanner");
    return banner && banner->isVisible();
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    auto* shell = root.findChild<QObject*>("shell");
    auto* dashboard = root.findChild<QObject*>("dashboard")->property("item").value<QObject*>();
    ASSERT_TRUE(shell && dashboard);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(test::framesDrawn(window, 2));
      const QImage closed = window.grabWindow();
      QObject* owner = c.owner == Case::shell ? shell : dashboard;
      if (c.owner == Case::settingsPage) {
        ASSERT_TRUE(test::processEventsUntil([&] { return (owner = openSettings(root)); }));
      }
      owner->setProperty(c.flag, true);
      QObject* popup = nullptr;
      ASSERT_TRUE(test::processEventsUntil([&] {
        popup = c.owner == Case::settingsPage ? owner->findChild<QObject*>(c.popup)
                                              : drawnPopup(root, c.popup);
        return popup && popup->property("opened").toBool();
      }));
      ASSERT_TRUE(test::framesDrawn(window, 2));
      const QImage open = window.grabWindow();
      auto* box = popup->property("background").value<QQuickItem*>();
      ASSERT_NE(box, nullptr);
      const QRectF area = sceneRect(box);
      const int y = int(area.center().y());
      const int left = int(std::floor(area.left()));
      // The border's pixel (two, where the edge falls between them) against the fill inside.
      int border = 0;
      for (const int x : {left, left + 1})
        border = std::max(border, std::abs(lightness(open, x, y) - lightness(open, left + 4, y)));
      EXPECT_GE(border, 24) << "no border at " << left << "," << y << " " << describe(area);
      if (!c.modal) {
        const int x = int(area.center().x()), below = int(std::ceil(area.bottom())) + 2;
        ASSERT_TRUE(open.rect().contains(x, below)) << describe(area);
        EXPECT_LE(lightness(open, x, below), lightness(closed, x, below) - 9)
            << "no shadow below " << describe(area);
      }
      owner->setProperty(c.flag, false);
      if (c.owner == Case::settingsPage) shell->setProperty("showSettings", false);
      ASSERT_TRUE(test::processEventsUntil([&] { return !popup->property("visible").toBool(); }));
      if (c.owner == Case::settingsPage) {
        ASSERT_TRUE(test::processEventsUntil([&] {
          return !root.findChild<QObject*>("settingsPopover")->property("visible").toBool();
        }));
      }
    }
  };
  auto view = test::renderFixture(layoutShellFixture(dark(), blockedWithAPairedDevice()), size(),
                                  name("popup_surfaces"), checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

// A paired device's two dates in the sheet: each stays on one line at the default size (two
// rows side by side would leave each date a third of a line); at the minimum size a date may take
// a second line, no more. Every tile lies inside the sheet.
TEST_P(LayoutAtSize, PairedDeviceDatesKeepToTheirLines) {
  const QString peers =
      "pairedDevicesViewModel: FakePairedDevicesViewModel { trustedPeers: [\n"
      "  { id: 'A1', displayName: \"Ana's iPad\", isRevoked: false,\n"
      "    fingerprint: '3f9a0c1b2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8',\n"
      "    trustedAt: new Date(2026, 11, 14, 21, 5), lastSeenAt: new Date(2026, 11, 15, 23, 40) "
      "},\n"
      "  { id: 'B2', displayName: 'Studio Mac', isRevoked: false,\n"
      "    fingerprint: 'c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc',\n"
      "    trustedAt: new Date(2026, 8, 30, 11, 59) }] }";
  auto sheetOf = [](QObject& root) { return root.findChild<QObject*>("pairedDevicesSheet"); };
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    QObject* page = openSettings(root);
    if (!page) return false;
    page->setProperty("showPairedDevices", true);
    QObject* sheet = sheetOf(root);
    return sheet && sheet->property("opened").toBool() && drawnItem(root, "trustedTile_B2");
  };
  checks.inspect = [&](QQuickWindow&, QObject& root) {
    auto* sheet = sheetOf(root)->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(sheet, nullptr);
    const QRectF sheetRect = sceneRect(sheet);
    // The sheet's title is not drawn under its buttons.
    auto* title = drawnItem(sheet, "navigationTitle");
    ASSERT_NE(title, nullptr);
    for (const char* button : {"clearAllButton", "refreshButton", "doneButton"}) {
      auto* item = drawnItem(sheet, button);
      ASSERT_NE(item, nullptr) << button;
      EXPECT_FALSE(sceneRect(title).intersects(sceneRect(item)))
          << describe(sceneRect(title)) << " under " << button << " " << describe(sceneRect(item));
    }
    const int allowed = size() == kDefaultSize ? 1 : 2;
    for (const char* tileName : {"trustedTile_A1", "trustedTile_B2"}) {
      SCOPED_TRACE(tileName);
      auto* tile = drawnItem(root, tileName);
      ASSERT_NE(tile, nullptr);
      EXPECT_LE(sceneRect(tile).right(), sheetRect.right() + 0.5) << describe(sceneRect(tile));
      EXPECT_GE(sceneRect(tile).left(), sheetRect.left() - 0.5) << describe(sceneRect(tile));
      for (const char* rowName : {"trustedRow", "lastSeenRow"}) {
        auto* row = drawnItem(tile, rowName);
        ASSERT_NE(row, nullptr);
        if (!row->isVisible()) continue;
        auto* value = drawnItem(row, "value");
        ASSERT_NE(value, nullptr);
        EXPECT_LE(value->property("lineCount").toInt(), allowed)
            << rowName << " '" << value->property("text").toString().toStdString() << "' in "
            << value->width();
      }
    }
  };
  auto view = test::renderFixture(layoutShellFixture(dark(), peers), size(), name("paired_devices"),
                                  checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutAtSize,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(kDefaultSize, kMinimumSize)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, QSize>>& param) {
                           return std::string(std::get<0>(param.param) ? "dark" : "light") +
                                  (std::get<1>(param.param).width() == 720 ? "_default" : "_min");
                         });

}  // namespace
}  // namespace norvane
