// The check every saved picture of a window goes through: a picture of the window at rest, which
// the window two frames on agrees with. A window whose content changes by a timer between the two
// pictures is taken again once it rests; one that changes at every take is reported. A tool tip
// left standing keeps the window from settling, unless the picture is about it.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../process_events_until.h"
#include "../settled_window.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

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

// A root item of 300x200 made from `content`, shown in a window of its own.
class ContentWindow {
 public:
  explicit ContentWindow(const char* content) {
    component_.setData(content, QUrl());
    root_.reset(component_.create());
    if (auto* item = qobject_cast<QQuickItem*>(root_.get())) {
      item->setParentItem(window.contentItem());
      item->setSize(QSizeF(300, 200));
    }
    window.resize(300, 200);
    window.show();
  }
  // The content stands in the window; false when it did not load or the window did not show.
  bool exposed() {
    return root_ && processEventsUntil([&] { return window.isExposed(); });
  }
  std::string error() const { return component_.errorString().toStdString(); }
  // The object that the root's property `name` holds.
  QObject* object(const char* name) const { return root_->property(name).value<QObject*>(); }

  QQuickWindow window;

 private:
  QQmlEngine engine_;
  QQmlComponent component_{&engine_};
  std::unique_ptr<QObject> root_;
};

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
    ContentWindow shown(kWindowContent);
    ASSERT_TRUE(shown.exposed()) << shown.error();
    QQuickWindow& window = shown.window;
    std::unique_ptr<StartAfterAGrab> trigger;
    if (c.timer) {
      QObject* timer = shown.object(c.timer);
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

// A white window with a control's help standing open near its top left corner, a red box;
// `closeTimer` closes it as the end of a hover does.
const char* const kToolTipContent = R"(
import QtQuick
import QtQuick.Controls.Basic
Rectangle {
    color: "white"
    property alias tip: tip
    property alias closeTimer: close
    ToolTip {
        id: tip
        x: 10
        y: 10
        text: "Copy command"
        background: Rectangle { color: "red" }
    }
    Timer {
        id: close
        interval: 300
        onTriggered: tip.close()
    }
}
)";

TEST(SettledWindowTest, AToolTipLeftStandingKeepsTheWindowFromSettlingUnlessThePictureIsAboutIt) {
  struct Case {
    const char* name;
    bool closes;  // by its timer, once open
    ToolTips toolTips;
    std::chrono::milliseconds limit;
    bool taken;
    bool tipInPicture;
  };
  const Case cases[] = {
      {"left standing until the hover ends", true, ToolTips::none, 60s, true, false},
      {"the picture is about it", false, ToolTips::shown, 60s, true, true},
      // Bounded here: it would stand for ever.
      {"left standing for good", false, ToolTips::none, 2s, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentWindow shown(kToolTipContent);
    ASSERT_TRUE(shown.exposed()) << shown.error();
    QQuickWindow& window = shown.window;
    QObject* tip = shown.object("tip");
    ASSERT_NE(tip, nullptr);
    QMetaObject::invokeMethod(tip, "open");
    ASSERT_TRUE(processEventsUntil([&] { return tip->property("opened").toBool(); }));
    EXPECT_EQ(toolTipsShown(&window), std::vector<std::string>{"Copy command"});
    if (c.closes) QMetaObject::invokeMethod(shown.object("closeTimer"), "start");

    const SteadyPicture picture = steadyPicture(&window, 400, 4, c.limit, c.toolTips);
    ASSERT_EQ(!picture.last.image.isNull(), c.taken) << unsettled(&window);
    if (!c.taken) {
      EXPECT_EQ(unsettled(&window), "tool tip 'Copy command' shown");
      continue;
    }
    EXPECT_TRUE(picture.steady);
    const QColor corner = picture.last.image.pixelColor(14, 14);
    EXPECT_EQ(corner == QColor(Qt::red), c.tipInPicture) << corner.name().toStdString();
    EXPECT_EQ(toolTipsShown(&window).empty(), !c.tipInPicture);
  }
}

}  // namespace
}  // namespace norvane::test
