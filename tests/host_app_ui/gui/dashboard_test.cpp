// The dashboard drawn for real over the fake environment of the QML tests, in each state and
// both appearances (pictures to look at), and the window frame's colour per phase, read from
// its pixels.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <cmath>
#include <filesystem>

#include "design_fixture.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/host_view_types.h"

namespace norvane {
namespace {

using test::blend;
using test::near;
using test::renderFixture;

// The views' folders and the fakes of the QML tests, which live beside this directory.
QString imports() {
  // __FILE__ is as the compiler was given it, relative to the build directory under Ninja.
  std::filesystem::path source(__FILE__);
  if (source.is_relative()) source = std::filesystem::path(NORVANE_BINARY_DIR) / source;
  const auto fakes = (source.parent_path().parent_path() / "quick/fakes").lexically_normal();
  return QStringLiteral(
             "import Norvane.Views 1.0\n"
             "import \"qrc:/norvane/qml/dashboard\"\n"
             "import \"qrc:/norvane/qml/status\"\n"
             "import \"file://%1\"\n")
      .arg(QString::fromStdString(fakes.string()));
}

class DashboardRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerHostViewQmlTypes();
    AppColor::instance().setDark(false);
  }
  void TearDown() override { AppColor::instance().setDark(false); }
};

TEST_F(DashboardRenderTest, FrameOutlineTakesThePhaseColourAndBlockersWinExceptInIdle) {
  AppColor& palette = AppColor::instance();
  const QColor under(0x80, 0x80, 0x80);
  struct Case {
    const char* phase;
    bool blockers;
    std::optional<QColor> color;  // none: nothing drawn
  };
  const Case cases[] = {
      {"idle", false, std::nullopt},
      {"idle", true, std::nullopt},
      {"advertising", false, palette.green()},
      {"awaitingClient", false, palette.green()},
      {"trustPending", false, palette.orange()},
      {"negotiating", false, palette.orange()},
      {"streaming", false, palette.green()},
      {"streaming", true, palette.orange()},
      {"error", false, palette.red()},
      {"error", true, palette.orange()},
  };
  const QSize size(200, 120);
  for (const auto& c : cases) {
    const QString name =
        QStringLiteral("dashboard_frame_%1%2").arg(c.phase, c.blockers ? "_blockers" : "");
    SCOPED_TRACE(name.toStdString());
    auto view = renderFixture(
        imports() + QStringLiteral("Rectangle { color: '#808080'\n"
                                   "  HostConnectionFrame { x: 20; y: 20; width: 160; height: 80;"
                                   " phase: '%1'; hasPermissionBlockers: %2 } }")
                        .arg(c.phase, c.blockers ? "true" : "false"),
        size, name);
    ASSERT_FALSE(view.image.isNull()) << view.error;
    const QImage& img = view.image;
    // The 1 px line lies on the frame's edge, here the middle of the left and top sides.
    const QColor expected = c.color ? blend(under, *c.color, 0.38) : under;
    for (const QPoint p : {QPoint(20, 60), QPoint(100, 20), QPoint(179, 60), QPoint(100, 99)}) {
      const QColor got = img.pixelColor(p);
      EXPECT_TRUE(near(got, expected, 14))
          << p.x() << "," << p.y() << " " << got.name().toStdString() << " expected "
          << expected.name().toStdString();
    }
    // Inside the frame, away from the glow, the view beneath shows unchanged.
    EXPECT_TRUE(near(img.pixelColor(100, 60), under, 3));
    // The glow reaches outside the line only when there is a colour.
    const QColor outside = img.pixelColor(17, 60);
    if (c.color) {
      EXPECT_FALSE(near(outside, under, 0)) << "no glow";
    } else {
      EXPECT_TRUE(near(outside, under, 1));
    }
  }
}

TEST_F(DashboardRenderTest, FullDashboardInEachStateAndAppearance) {
  struct Case {
    const char* name;
    const char* environment;  // property assignments of the fake environment
    bool blockers;
    bool notification = false;
  };
  const Case cases[] = {
      {"idle", "phase: 'idle'", false},
      {"ready", "phase: 'awaitingClient'; advertiserStatus: 'advertised'", false},
      {"connecting", "phase: 'negotiating'; advertiserStatus: 'advertised'", false},
      {"streaming",
       "phase: 'streaming'; advertiserStatus: 'advertised'; connectedClientName: 'Ana\\'s iPad';"
       " thermalState: 'serious'; maxBitrateKbps: 12345",
       false},
      {"error", "phase: 'error'; errorMessage: 'Port 9471 is already in use'", false},
      {"blockers", "phase: 'advertising'; advertiserStatus: 'advertised'", true},
      {"notification", "phase: 'awaitingClient'; advertiserStatus: 'advertised'", false, true},
  };
  const QSize size(470, 480);
  for (const bool dark : {false, true}) {
    AppColor::instance().setDark(dark);
    for (const auto& c : cases) {
      const QString name = QStringLiteral("dashboard_%1_%2").arg(c.name, dark ? "dark" : "light");
      SCOPED_TRACE(name.toStdString());
      const QString blockers =
          c.blockers ? QStringLiteral(
                           "Component.onCompleted: env.permissionsViewModel.statuses = ["
                           "{ kind: 'screenRecording', title: 'Screen capture', summary: 'Denied',"
                           " authorizationState: 'denied', isRequired: true },"
                           "{ kind: 'accessibility', title: 'Input', summary: 'Denied',"
                           " authorizationState: 'denied', isRequired: true }]\n")
                     : QString();
      auto view = renderFixture(
          imports() +
              QStringLiteral(
                  "Item {\n"
                  "  FakeEnvironment { id: env; %1;\n"
                  "    settings: ({ 'host.didShowPermissionExplainer': true }) }\n"
                  "  %2"
                  "  HostMinimalDashboard { id: dashboard; anchors.fill: parent; environment: env\n"
                  "    tailscaleInfo: ({ ipAddress: '100.101.102.103', dnsName: "
                  "'studio.tail.ts.net' })\n"
                  "  %3\n"
                  "  }\n"
                  "}")
                  .arg(QString::fromLatin1(c.environment), blockers,
                       c.notification
                           ? QStringLiteral("showLightNotification: true; "
                                            "lightNotificationText: 'lan address copied'")
                           : QString()),
          size, name);
      ASSERT_FALSE(view.image.isNull()) << view.error;
      // Something is drawn: the picture is not one flat colour (a stopped or failed host's
      // dashboard is its status card alone).
      const QColor corner = view.image.pixelColor(2, 2);
      int differing = 0;
      for (int y = 0; y < size.height(); y += 7)
        for (int x = 0; x < size.width(); x += 7)
          differing += !near(view.image.pixelColor(x, y), corner, 8);
      EXPECT_GT(differing, 40);
    }
  }
}

TEST_F(DashboardRenderTest, ViewInErrorIsReportedInsteadOfCreated) {
  auto view = renderFixture("Rectangle { color: undefinedName.missing; nonsense: }", QSize(10, 10),
                            "dashboard_broken_fixture");
  EXPECT_TRUE(view.image.isNull());
  EXPECT_FALSE(view.error.empty());
}

}  // namespace
}  // namespace norvane
