// The settings page, the setup guide, the widget help and the widget picture drawn for real over
// the QML tests' fake environment, in light and dark: the pictures to look at, and the colours
// the pages fix (the guide's permissions tile, the picture's ready dot and Stop button).

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdlib>

#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/host_view_types.h"
#include "light_and_dark.h"
#include "qml_render.h"

namespace norvane {
namespace {

using test::countNear;

// Pixels of `image` inside `area` within `tolerance` of `color` in every channel.
// `body` is the page's QML under a window-coloured backdrop; `env` the fake environment's
// property settings (its id is `env`).
QImage renderPage(const QString& name, const QSize& size, const QString& env, const QString& body) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(name + ".qml");
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  const QString fakes =
      QUrl::fromLocalFile(QStringLiteral(NORVANE_FIXTURES_DIR "/../host_app_ui/quick/fakes"))
          .toString();
  file.write(QString("import QtQuick\nimport Norvane.Design 1.0\n"
                     "import \"qrc:/norvane/qml/pages\"\nimport \"%1\"\n"
                     "Rectangle {\n color: AppColor.windowBackground\n"
                     " FakeEnvironment { id: env\n %2 }\n %3\n}\n")
                 .arg(fakes, env, body)
                 .toUtf8());
  file.close();
  const auto view = test::renderQml(QUrl::fromLocalFile(path).toString(), size, name);
  EXPECT_TRUE(view.error.empty()) << view.error;
  return view.image.convertToFormat(QImage::Format_ARGB32);
}

using SettingsPagesTest = norvane::test::LightAndDarkTest;

TEST_P(SettingsPagesTest, SettingsPageDrawsItsFormWithTheOnSwitchesInTheAccent) {
  const QImage image =
      renderPage("settings_page" + suffix(), QSize(340, 1640),
                 "keepAwakeEnabled: true; startAtLoginEnabled: true; thermalState: \"serious\"",
                 "HostSettingsView { anchors.fill: parent; environment: env }");
  ASSERT_FALSE(image.isNull());
  // Two switches on: two 32 x 18 tracks in the accent, less their knobs.
  EXPECT_GT(countNear(image, image.rect(), AppColor::instance().accent(), 6), 2 * 250);
}

// The permissions tile's symbol is green with nothing denied and orange with a blocker; the
// tiles' band holds nothing else in those colours.
TEST_P(SettingsPagesTest, GuideTileTakesTheColourOfThePermissionState) {
  const AppColor& palette = AppColor::instance();
  struct Case {
    const char* name;
    const char* statuses;
    QColor shown, absent;
  };
  const Case cases[] = {
      {"all_set", "[]", palette.green(), palette.orange()},
      {"blocked",
       "[{ kind: \"screenRecording\", title: \"Screen Recording\", authorizationState: "
       "\"denied\", isRequired: true }, { kind: \"accessibility\", title: \"Accessibility\", "
       "authorizationState: \"granted\", isRequired: true }]",
       palette.orange(), palette.green()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = renderPage(
        QString("setup_guide_") + c.name + suffix(), QSize(560, 2300),
        QString("Component.onCompleted: permissionsViewModel.statuses = %1").arg(c.statuses),
        "HostOnboardingView { anchors.fill: parent; environment: env }");
    ASSERT_FALSE(image.isNull());
    // Title bar 40, header 20 + ~56 + 4, then the tiles: the band below the header.
    const QRect tiles(20, 140, 260, 70);
    EXPECT_GT(countNear(image, tiles, c.shown, 20), 12);
    EXPECT_EQ(countNear(image, tiles, c.absent, 20), 0);
  }
}

TEST_P(SettingsPagesTest, WidgetHelpAndPictureDrawTheirFixedColours) {
  const AppColor& palette = AppColor::instance();
  const QImage help = renderPage("widget_help" + suffix(), QSize(320, 330), "",
                                 "HostWidgetHelpView { width: parent.width }");
  ASSERT_FALSE(help.isNull());
  // Three 16 px step discs in the accent, less their digits.
  EXPECT_GT(countNear(help, help.rect(), palette.accent(), 6), 3 * 90);

  const QImage picture = renderPage("widget_picture" + suffix(), QSize(400, 140), "",
                                    "HostWidgetMockPreview { anchors.centerIn: parent }");
  ASSERT_FALSE(picture.isNull());
  // The picture is 240 wide and centred: nothing of it left of x = 80 - shadow.
  const QRect left(0, 0, 70, picture.height());
  const QRect inside(80, 0, 240, picture.height());
  EXPECT_GT(countNear(picture, inside, palette.green(), 20), 12);  // the ready dot
  EXPECT_GT(countNear(picture, inside, palette.red(), 20), 20);    // Stop's symbol and title
  EXPECT_EQ(
      countNear(picture, left, palette.green(), 20) + countNear(picture, left, palette.red(), 20),
      0);
}

INSTANTIATE_TEST_SUITE_P(Appearance, SettingsPagesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "dark" : "light";
                         });

}  // namespace
}  // namespace norvane
