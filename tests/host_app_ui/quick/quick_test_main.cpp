// The views' QML tests (Qt Quick Test): one private Xvfb for the whole program and the xcb
// platform, as the C++ view tests have, and the design system's types registered before any test
// file is loaded. The test files import the views from the library's resources
// (qrc:/norvane/qml/...) and the fakes beside them ("fakes").

#include <QDir>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <memory>

#include "../view_display.h"
#include "host_app_ui/qt/host_view_types.h"
#include "host_app_ui/qt/splash_presenter.h"

namespace {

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
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto display = norvane::test::startViewDisplay();
  Setup setup;
  return quick_test_main_with_setup(argc, argv, "host_ui_quick", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "quick_test_main.moc"
