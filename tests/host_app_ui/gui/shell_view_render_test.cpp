// The main window's root view drawn for real, in light and dark, with an approval alert up: the
// whole content follows the stored appearance, and the alert sits on its card over the dimmed
// window. The environment is the views' QML fake; the pages the view loads are absent here.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "design_fixture.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/host_view_types.h"

namespace norvane {
namespace {

using test::countNear;

// Pixels of `image` inside `area` within `tolerance` of `color` in every channel.
QString shellFixture(bool dark, const QString& prompts, bool settings = false) {
  return QString(
             "import \"file://" NORVANE_FIXTURES_DIR
             "/../host_app_ui/quick/fakes\"\n"
             "import \"qrc:/norvane/qml/shell\"\n"
             "Item {\n"
             "  FakeEnvironment { id: env\n"
             "    settings: ({ 'host.onboarding.completed': true, 'host.appearance.dark': %1 })\n"
             "    %2 }\n"
             "  HostShellView { anchors.fill: parent; environment: env\n"
             "    dashboardSource: ''; connectionFrameSource: ''; showSettings: %3\n"
             "    settingsSource: Qt.resolvedUrl('file://" NORVANE_FIXTURES_DIR
             "/../host_app_ui/quick/fakes/FakePage.qml') }\n"
             "}\n")
      .arg(dark ? "true" : "false", prompts, settings ? "true" : "false");
}

TEST(ShellViewRenderTest, ContentFollowsTheStoredAppearanceWithAnAlertOnItsCard) {
  registerHostViewQmlTypes();
  AppColor& palette = AppColor::instance();
  const QString trust =
      "pendingTrustPrompt: ({ id: 'A', displayName: \"Anna's iPhone\", fingerprint: "
      "'3f9a0c1b2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8' })";
  const QString file =
      "pendingFilePrompt: ({ id: 'F', fileName: 'report.pdf', fileSize: 2048, "
      "destinationDescription: 'Downloads/Norvane Transfers' })";
  struct Case {
    const char* name;
    bool dark;
    QString prompts;
  };
  const Case cases[] = {
      {"shell_view_light", false, ""},
      {"shell_view_dark", true, ""},
      {"shell_view_light_trust_alert", false, trust},
      {"shell_view_dark_trust_alert", true, trust},
      {"shell_view_dark_file_alert", true, file},
  };
  const QSize size(720, 520);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The opposite appearance beforehand: the view must set it, not find it.
    palette.setDark(!c.dark);
    auto view = test::renderFixture(shellFixture(c.dark, c.prompts), size, c.name);
    ASSERT_FALSE(view.image.isNull()) << view.error;
    EXPECT_EQ(palette.dark(), c.dark);
    const QColor window = palette.windowBackground();
    const QColor card = palette.card();
    const QRect corner(0, 0, 60, 30);
    const QRect middle(size.width() / 2 - 60, size.height() / 2 - 20, 120, 40);
    if (c.prompts.isEmpty()) {
      // Undimmed window colour of the stored appearance, from the toolbar down.
      EXPECT_GT(countNear(view.image, corner, window, 6),
                corner.width() * corner.height() * 9 / 10);
      EXPECT_EQ(countNear(view.image, middle, card, 6), 0);
    } else {
      // The modal alert dims the window and draws its own card in the middle.
      EXPECT_EQ(countNear(view.image, corner, window, 6), 0);
      EXPECT_GT(countNear(view.image, middle, card, 6), middle.width() * middle.height() / 4);
    }
  }
  palette.setDark(false);
}

TEST(ShellViewRenderTest, TheSettingsPopoverHangsUnderItsButtonInsideTheWindow) {
  registerHostViewQmlTypes();
  AppColor& palette = AppColor::instance();
  palette.setDark(false);
  const QSize size(720, 520);
  auto view = test::renderFixture(shellFixture(false, "", true), size, "shell_view_settings");
  ASSERT_FALSE(view.image.isNull()) << view.error;
  // A card 340 wide (its 1-pixel border aside) and 120 high (the stand-in page's height), below
  // the 44-pixel toolbar.
  const QColor card = palette.card();
  EXPECT_EQ(countNear(view.image, QRect(0, 100, size.width(), 1), card, 6), 338);
  const int column = size.width() - 8 - 170;
  EXPECT_EQ(countNear(view.image, QRect(column, 0, 1, size.height()), card, 6), 118);
  EXPECT_EQ(countNear(view.image, QRect(0, 0, size.width(), 46), card, 6), 0);
}

}  // namespace
}  // namespace norvane
