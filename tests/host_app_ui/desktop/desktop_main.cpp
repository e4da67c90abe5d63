// The whole desktop application against the real core, in the test program's own process: inside
// the sandbox's network namespace (the host binds its fixed ports there), on a private Xvfb, with
// the loopback client as the remote side. NORVANE_DESKTOP_NO_XTEST=1 starts the X server without
// XTest, so the host lacks its input permission.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../capture_engine/xvfb_display.h"
#include "../../support/sandbox_main.h"

int main(int argc, char** argv) {
  return norvane::test::runInSandbox(
      argc, argv, "NORVANE_DESKTOP_INSIDE_SANDBOX", false, [](int count, char** values) {
        ::testing::InitGoogleTest(&count, values);
        std::vector<std::string> server = {"Xvfb",      "-screen", "0",       "1600x1200x24",
                                           "-nolisten", "tcp",     "-noreset"};
        if (const char* noXTest = std::getenv("NORVANE_DESKTOP_NO_XTEST");
            noXTest && std::string(noXTest) == "1")
          server.insert(server.end(), {"-extension", "XTEST"});
        auto display = std::make_unique<norvane::test::XServerProcess>(server);
        setenv("DISPLAY", display->name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("QT_QPA_PLATFORMTHEME");
        unsetenv("QT_SCALE_FACTOR");
        setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
        // As in the other view tests: Mesa's driver stays loaded for LeakSanitizer.
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        int result = 0;
        {
          QApplication app(count, values);
          result = RUN_ALL_TESTS();
        }
        return result;
      });
}
