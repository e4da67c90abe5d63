// The check every saved picture of a window goes through: a picture of the window at rest, which
// the window two frames on agrees with. A window whose content changes by a timer between the two
// pictures is taken again once it rests; one that changes at every take is reported.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <atomic>
#include <memory>
#include <string>

#include "../process_events_until.h"
#include "../settled_window.h"

namespace norvane::test {
namespace {

// A white window with a red notice in its middle. `hideTimer` hides the notice; `flickerTimer`
// turns the background's hue a step further at each of its ticks while it runs.
const char* const kWindowContent = R"(
import QtQuick
Rectangle {
    id: root
    property int ticks: -1
    color: ticks < 0 ? "white" : Qt.hsla((ticks % 90) / 90, 1, 0.5, 1)
    property alias hideTimer: hide
    property alias flickerTimer: flicker
    Rectangle {
        id: notice
        objectName: "notice"
        anchors.centerIn: parent
        width: 120
        height: 60
        color: "red"
    }
    Timer {
        id: hide
        interval: 1000
        triggeredOnStart: true
        onTriggered: notice.visible = false
    }
    Timer {
        id: flicker
        interval: 1
        repeat: true
        onTriggered: ++root.ticks
    }
}
)";

// Starts `timer` at the first frame after a picture the window drew without putting it on screen
// (a grab): its change lands between a picture and the window two frames on. The render loop
// reports on its own thread; the timer is started on the timer's.
class StartAfterAGrab {
 public:
  StartAfterAGrab(QQuickWindow& window, QObject* timer) {
    auto grabbed = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        &window, &QQuickWindow::afterRendering, &window, [grabbed] { grabbed->store(true); },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [grabbed] { grabbed->store(false); },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::beforeSynchronizing, &window,
        [grabbed, timer] {
          if (grabbed->exchange(false))
            QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection);
        },
        Qt::DirectConnection);
  }
};

TEST(SettledWindowTest, APictureChangedByATimerIsTakenAgainOneThatKeepsChangingIsReported) {
  struct Case {
    const char* name;
    const char* timer;  // none: nothing changes
    bool afterAGrab;    // started after the first picture, else at once
    bool steady;
    int taken;
    bool noticeShown;
  };
  const Case cases[] = {
      {"at rest", nullptr, false, true, 1, true},
      {"the notice hidden by its timer between the pictures", "hideTimer", true, true, 2, false},
      {"a colour that changes at every tick", "flickerTimer", false, false, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kWindowContent, QUrl());
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    ASSERT_NE(item, nullptr);
    QQuickWindow window;
    window.resize(300, 200);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(300, 200));
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return window.isExposed(); }));
    std::unique_ptr<StartAfterAGrab> trigger;
    if (c.timer) {
      auto* timer = root->property(c.timer).value<QObject*>();
      ASSERT_NE(timer, nullptr);
      if (c.afterAGrab)
        trigger = std::make_unique<StartAfterAGrab>(window, timer);
      else
        QMetaObject::invokeMethod(timer, "start");
    }

    const SteadyPicture picture = steadyPicture(&window);
    ASSERT_FALSE(picture.last.image.isNull());
    EXPECT_EQ(picture.steady, c.steady) << picture.differing << " pixels differ";
    EXPECT_EQ(picture.taken, c.taken);
    if (c.steady) {
      const QColor middle = picture.last.image.pixelColor(150, 100);
      EXPECT_EQ(middle == QColor(Qt::red), c.noticeShown) << middle.name().toStdString();
    }
  }
}

}  // namespace
}  // namespace norvane::test
