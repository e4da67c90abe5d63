#pragma once

// The display every view test program draws on: a private Xvfb, the xcb platform (OpenGL through
// Mesa, so graphical effects are really drawn: the offscreen platform silently skips them), no
// theme or scaling of the machine's own, and Mesa's driver kept loaded. Call before the
// application object is made; keep the returned server for the life of the program.

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../capture_engine/xvfb_display.h"

namespace norvane::test {

inline std::unique_ptr<XServerProcess> startViewDisplay(std::vector<std::string> extra = {}) {
  std::vector<std::string> server = {"Xvfb",      "-screen", "0",       "1600x1200x24",
                                     "-nolisten", "tcp",     "-noreset"};
  server.insert(server.end(), extra.begin(), extra.end());
  auto display = std::make_unique<XServerProcess>(server);
  setenv("DISPLAY", display->name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Render tests compare pixels: no desktop theme and no scaling of the machine's own. An entry
  // that runs views at a desktop's larger scale names it in NORVANE_VIEW_SCALE ("1.5").
  unsetenv("QT_QPA_PLATFORMTHEME");
  if (const char* scale = std::getenv("NORVANE_VIEW_SCALE"))
    setenv("QT_SCALE_FACTOR", scale, 1);
  else
    unsetenv("QT_SCALE_FACTOR");
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  // Mesa's software driver keeps a few allocations for the life of the process; unloaded at exit,
  // it leaves LeakSanitizer pointers into a module it can no longer name. Kept loaded, they are
  // reachable from it and not reported, while our own leaks still are.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  return display;
}

}  // namespace norvane::test
