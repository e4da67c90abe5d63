// The Qt view tests: one private Xvfb for the whole program and one QApplication, created before
// any test runs.

#include <gtest/gtest.h>

#include <QApplication>

#include "../view_display.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto display = norvane::test::startViewDisplay();
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
