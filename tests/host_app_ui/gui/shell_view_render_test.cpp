// The main window's root view drawn for real, in light and dark, with an approval alert up: the
// whole content follows the stored appearance, and the alert sits on its card over the dimmed
// window. The environment is the views' QML fake; the pages the view loads are absent here.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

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

// The attack on the approval: a client names itself after a trusted device, that device's
// fingerprint and a run of line breaks. The name stays on one line and cannot carry the whole
// forged fingerprint; the client's own fingerprint is shown once, in the labelled field; and the
// buttons stay in the window. Saved as shell_view_trust_alert_forged_name.png.
TEST(ShellViewRenderTest, AClientsNameCannotForgeTheFingerprintOrPushTheButtonsAway) {
  registerHostViewQmlTypes();
  AppColor::instance().setDark(false);
  const QString trusted = "3f9a0c1b2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8";
  const QString own = "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc";
  const QString forged = "Alice Phone. Fingerprint: " + trusted + QString("\\n").repeated(14);
  const QString trust =
      QString("pendingTrustPrompt: ({ id: 'E', displayName: \"%1\", fingerprint: '%2' })")
          .arg(forged, own);
  auto alertOf = [](QObject& root) { return root.findChild<QObject*>("trustAlert"); };
  test::ViewChecks checks;
  checks.ready = [&](QObject& root) {
    QObject* alert = alertOf(root);
    return alert && alert->property("opened").toBool();
  };
  checks.inspect = [&](QQuickWindow& window, QObject& root) {
    auto* content = alertOf(root)->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    auto part = [&](const char* name) { return content->findChild<QQuickItem*>(name); };
    auto text = [&](const char* name) {
      QQuickItem* item = part(name);
      return item ? item->property("text").toString() : QString();
    };
    ASSERT_NE(part("fieldValue"), nullptr) << "no field of its own for the fingerprint";
    EXPECT_EQ(text("fieldLabel"), "Fingerprint");
    EXPECT_EQ(text("fieldValue"), own);
    for (const char* name : {"title", "message"}) {
      SCOPED_TRACE(name);
      const QString shown = text(name);
      EXPECT_TRUE(shown.contains("Alice Phone. Fingerprint: 3f9a0c1b")) << shown.toStdString();
      EXPECT_FALSE(shown.contains('\n')) << shown.toStdString();
      EXPECT_FALSE(shown.contains(trusted)) << shown.toStdString();
      EXPECT_FALSE(shown.contains(own)) << shown.toStdString();
    }
    const QRectF inside(QPointF(0, 0), QSizeF(window.size()));
    for (const char* name :
         {"title", "message", "field", "trustAlertReject", "trustAlertApprove"}) {
      SCOPED_TRACE(name);
      QQuickItem* item = part(name);
      ASSERT_NE(item, nullptr);
      EXPECT_TRUE(item->isVisible());
      const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
      EXPECT_TRUE(inside.contains(area)) << area.y() << " + " << area.height();
    }
  };
  auto view = test::renderFixture(shellFixture(false, trust), QSize(720, 520),
                                  "shell_view_trust_alert_forged_name", checks);
  ASSERT_FALSE(view.image.isNull()) << view.error;
}

}  // namespace
}  // namespace norvane
