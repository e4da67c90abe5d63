// The whole desktop application against the real core, in the test program's own process: inside
// the sandbox's network namespace (the host binds its fixed ports there), on a private Xvfb, with
// the loopback client as the remote side. NORVANE_DESKTOP_NO_XTEST=1 starts the X server without
// XTest, so the host lacks its input permission.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../support/sandbox_main.h"
#include "../view_display.h"

int main(int argc, char** argv) {
  return norvane::test::runInSandbox(
      argc, argv, "NORVANE_DESKTOP_INSIDE_SANDBOX", false, [](int count, char** values) {
        ::testing::InitGoogleTest(&count, values);
        const char* noXTest = std::getenv("NORVANE_DESKTOP_NO_XTEST");
        auto display = norvane::test::startViewDisplay(
            noXTest && std::string(noXTest) == "1" ? std::vector<std::string>{"-extension", "XTEST"}
                                                   : std::vector<std::string>{});
        int result = 0;
        {
          QApplication app(count, values);
          result = RUN_ALL_TESTS();
        }
        return result;
      });
}
