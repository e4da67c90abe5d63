// The views' QML tests (Qt Quick Test): one private Xvfb for the whole program and the xcb
// platform, as the C++ view tests have, and the design system's types registered before any test
// file is loaded. The test files import the views from the library's resources
// (qrc:/norvane/qml/...) and the fakes beside them ("fakes").

#include <QDir>
#include <QEventLoop>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQuickTest>
#include <memory>

#include "../view_display.h"
#include "host_app_ui/qt/host_view_types.h"
#include "host_app_ui/qt/splash_presenter.h"

namespace {

// `frames.waitForFrame(item)` in the tests, instead of Qt Quick Test's waitForRendering: that one
// counts frameSwapped, which the render thread emits straight into a signal spy on the waiting
// call's stack, so a frame swapped just as the wait returned wrote into a dead stack frame (the
// render thread crashed, or the list it appended was left with no owner). Here the report is
// queued to this thread and addressed to an object that lives exactly as long as the wait.
class FrameWaiter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Asks `item`'s window for a frame and waits until one is swapped; false after `timeoutMs`.
  Q_INVOKABLE bool waitForFrame(QQuickItem* item, int timeoutMs = 10000) {
    QQuickWindow* window = item ? item->window() : nullptr;
    if (!window) return false;
    QEventLoop loop;
    bool swapped = false;
    QObject receiver;  // reports still queued for it go with it
    connect(
        window, &QQuickWindow::frameSwapped, &receiver,
        [&] {
          swapped = true;
          loop.quit();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &receiver, [&loop] { loop.quit(); });
    window->update();
    loop.exec();
    return swapped;
  }
};

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    norvane::registerHostViewQmlTypes();
    norvane::registerSplashQmlTypes();
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    // Made here: on a fresh build folder no other program need have made it first.
    const QString screenshots = QStringLiteral(NORVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(screenshots);
    engine->rootContext()->setContextProperty("screenshotDir", screenshots);
    engine->rootContext()->setContextProperty("frames", new FrameWaiter(engine));
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto display = norvane::test::startViewDisplay();
  Setup setup;
  return quick_test_main_with_setup(argc, argv, "host_ui_quick", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "quick_test_main.moc"
