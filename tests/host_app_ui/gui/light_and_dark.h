#pragma once

// Render tests that run once in the light and once in the dark appearance.

#include <gtest/gtest.h>

#include <QString>

#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/host_view_types.h"

namespace norvane::test {

class LightAndDarkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    registerHostViewQmlTypes();
    AppColor::instance().setDark(GetParam());
  }
  void TearDown() override { AppColor::instance().setDark(false); }
  bool dark() const { return GetParam(); }
  QString suffix() const { return GetParam() ? "_dark" : "_light"; }
};

}  // namespace norvane::test
