// The Qt view tests: one private Xvfb for the whole program, the xcb platform (OpenGL through
// Mesa, so graphical effects are really drawn: the offscreen platform silently skips them) and
// one QApplication, created before any test runs.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "../../capture_engine/xvfb_display.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto display = std::make_unique<norvane::test::XServerProcess>(std::vector<std::string>{
      "Xvfb", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"});
  setenv("DISPLAY", display->name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Render tests compare pixels: no desktop theme and no scaling of the machine's own.
  unsetenv("QT_QPA_PLATFORMTHEME");
  unsetenv("QT_SCALE_FACTOR");
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  // Mesa's software driver keeps a few allocations for the life of the process; unloaded at exit,
  // it leaves LeakSanitizer pointers into a module it can no longer name. Kept loaded, they are
  // reachable from it and not reported, while our own leaks still are.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
