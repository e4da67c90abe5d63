// The views' QML tests (Qt Quick Test): one private Xvfb for the whole program and the xcb
// platform, as the C++ view tests have, and the design system's types registered before any test
// file is loaded. The test files import the views from the library's resources
// (qrc:/norvane/qml/...) and the fakes beside them ("fakes").

#include <dlfcn.h>

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <cstdlib>
#include <memory>

#include "../../capture_engine/xvfb_display.h"
#include "host_app_ui/qt/host_view_types.h"

namespace {

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() { norvane::registerHostViewQmlTypes(); }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->rootContext()->setContextProperty("screenshotDir",
                                              QStringLiteral(NORVANE_BINARY_DIR "/screenshots"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto display = std::make_unique<norvane::test::XServerProcess>(std::vector<std::string>{
      "Xvfb", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"});
  setenv("DISPLAY", display->name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("QT_QPA_PLATFORMTHEME");
  unsetenv("QT_SCALE_FACTOR");
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  // As in the C++ view tests: Mesa's driver stays loaded so LeakSanitizer can name its blocks.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  Setup setup;
  return quick_test_main_with_setup(argc, argv, "host_ui_quick", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "quick_test_main.moc"
