// The pairing banner, the permissions page, the explainer and the compact dashboard drawn for
// real in light and dark, with pixel checks where a colour or a motion is fixed.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include "design_fixture.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/host_view_types.h"

namespace norvane {
namespace {

using test::renderFixture;

// Each test hands render() a QML body and a dark flag, and gets back an image to check. The
// palette lives in the single AppColor instance that the whole process shares, so TearDown
// switches it back to light; without that, a test ending on its dark pass would leave dark set for
// the next one. The QML types are registered in SetUp, before a body that names them is loaded.
class TrustAndPermissionViewsTest : public ::testing::Test {
 protected:
  void SetUp() override { registerHostViewQmlTypes(); }
  void TearDown() override { AppColor::instance().setDark(false); }

  static test::RenderedView render(const QString& body, QSize size, const QString& name,
                                   bool dark) {
    // Set before the scene is built, because the backdrop and the views under test read their
    // colours from this shared instance.
    AppColor::instance().setDark(dark);
    // The Rectangle's brace stays open here and is closed by the "\n}" after the body, which makes
    // the body its child. A body therefore needs balanced braces of its own, and its x and y count
    // from the image's top left corner.
    const QString backdrop =
        QStringLiteral("Rectangle { color: AppColor.windowBackground; width: %1; height: %2\n")
            .arg(size.width())
            .arg(size.height());
    return renderFixture(QStringLiteral("import \"qrc:/norvane/qml/pages\"\n"
                                        "import \"qrc:/norvane/qml/dashboard\"\n") +
                             backdrop + body + "\n}",
                         size, name + (dark ? "_dark" : "_light"));
  }
};

// Pixels of a clearly red hue (the palette's red in light and dark) inside `area`.
int redPixels(const QImage& image, const QRect& area) {
  int n = 0;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
  // both loops.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Red must be bright and also lead both other channels. For example (200, 60, 50) counts,
      // with leads of 140 and 150, while an orange (240, 160, 40) does not, as it leads green by
      // only 80.
      if (c.red() > 150 && c.red() - c.green() > 90 && c.red() - c.blue() > 90) ++n;
    }
  return n;
}

// %1 takes the milliseconds left. Both now and deadline are given, so the countdown does not hang
// on the real clock: 3000 puts the deadline exactly 3 s after now.
constexpr const char* kBanner = R"(
TrustPromptBanner {
    x: 10; y: 10; width: 460
    now: 1765000000000
    deadline: now + %1
    prompt: ({ id: "A", displayName: "Studio iPad",
               fingerprint: "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" })
})";

TEST_F(TrustAndPermissionViewsTest, BannerCountdownTurnsRedInItsLastFiveSeconds) {
  // The countdown sits at the trailing end of the heading row; the Reject title, also red, is
  // two rows below and outside this area.
  const QRect countdownArea(10 + 460 - 150, 10 + 8, 140, 22);
  struct Case {
    const char* name;
    int msLeft;
    bool red;
  };
  // The cases lie well to either side of the five-second limit, so neither depends on how exactly
  // 5 s is treated.
  for (const Case& c : {Case{"banner_30s", 30000, false}, Case{"banner_3s", 3000, true}}) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      const auto view =
          render(QString::fromUtf8(kBanner).arg(c.msLeft), QSize(480, 160), c.name, dark);
      ASSERT_FALSE(view.image.isNull()) << view.error;
      // The area spans x 320 to 459 and y 18 to 39, ending 10 px short of the banner's right edge
      // at 470.
      const int red = redPixels(view.image, countdownArea);
      if (c.red)
        EXPECT_GT(red, 15);
      else
        EXPECT_EQ(red, 0);
    }
  }
}

TEST_F(TrustAndPermissionViewsTest, PermissionsPageAndExplainer) {
  // A plain QtObject plays the view model, with one row for each of denied, granted and not
  // determined. The blockers list reuses the first row, so the two lists agree.
  const QString page = R"(
HostPermissionsView {
    width: 460; height: 540
    viewModel: QtObject {
        property var statuses: [
            { kind: "screenRecording", title: "Screen Recording", summary: "Needs approval",
              authorizationState: "denied", isRequired: true },
            { kind: "accessibility", title: "Accessibility", summary: "Ready",
              authorizationState: "granted", isRequired: true },
            { kind: "microphone", title: "Microphone", summary: "Not requested",
              authorizationState: "notDetermined", isRequired: false }]
        property var blockers: [statuses[0]]
        property bool permissionsResetByUpdate: true
        property string lastErrorMessage: "Could not open the help page"
        function refresh(prompt) {}
        function openSettings(kind) {}
    }
})";
  const QString explainer = R"(
HostPermissionExplainerSheet { width: 460; supportsRemoteInput: true })";
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Only successful drawing is asserted here; the pictures' contents are not compared with
    // anything.
    const auto pageView = render(page, QSize(460, 540), "permissions_page", dark);
    ASSERT_FALSE(pageView.image.isNull()) << pageView.error;
    const auto explainerView = render(explainer, QSize(460, 440), "permission_explainer", dark);
    ASSERT_FALSE(explainerView.image.isNull()) << explainerView.error;
  }
}

// %1 is the elapsed time in seconds and %2 the reduced-motion flag. The entrance animation is off,
// so elapsed is the only time the test varies.
constexpr const char* kCompact = R"(
HostCompactDashboard {
    x: 20; y: 20; width: 300; height: compactSize.height
    elapsed: %1
    reduceMotion: %2
    animatesEntrance: false
    dashboard: QtObject {
        property var environment: QtObject {
            property string phase: "streaming"
            property var connectedClientName: "Studio iPad"
            property string appVersion: "0.1"
            property var appBuild: "42"
            property var permissionsViewModel: QtObject { property var blockers: [{}] }
            function hideWindow() {}
        }
        property color statusColor: AppColor.warning
        property var connectAddresses: [{ label: "lan", value: "192.168.1.20:9471" }]
        property var copiedAddress: ""
        property bool isCompact: true
        property bool showPermissions: false
        property bool showCompactSettings: false
        property bool compactGlow: false
        property bool compactAppear: false
        function copyAddress(entry) {}
        function startHost() {}
        function stopHost() {}
        function restartHost() {}
    }
})";

TEST_F(TrustAndPermissionViewsTest,
       CompactCardSurfaceMovesWithTimeAndStandsStillUnderReducedMotion) {
  auto compact = [&](double t, bool reduce, const QString& name, bool dark) {
    // Chained arg() calls fill the lowest-numbered marker left, so the time must come first. The
    // flag is passed as the word true or false, which QML reads as a literal.
    const auto view = render(QString::fromUtf8(kCompact).arg(t).arg(reduce ? "true" : "false"),
                             QSize(340, 260), name, dark);
    // An ASSERT macro returns without a value and cannot be used in a lambda that returns an
    // image, so the callers check for null themselves where they go on to compare pixels.
    EXPECT_FALSE(view.image.isNull()) << view.error;
    return view.image;
  };
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QImage start = compact(0, false, "compact_t0", dark);
    const QImage middle = compact(7, false, "compact_t7", dark);
    ASSERT_FALSE(start.isNull());
    ASSERT_FALSE(middle.isNull());
    // The lights sit elsewhere 7 s later: the upper-right corner of the card, clear of text,
    // changes.
    const QRect surface(20 + 220, 20 + 40, 60, 20);
    // One differing pixel within x 240 to 299, y 60 to 79 is enough.
    EXPECT_NE(start.copy(surface), middle.copy(surface));
    // Reduced motion draws the picture of time 0 whatever the clock says.
    const QImage stillStart = compact(0, true, "compact_still_t0", dark);
    const QImage stillLater = compact(7, true, "compact_still_t7", dark);
    // Here the entire images are compared, so text and frame must match as well as the surface.
    EXPECT_EQ(stillStart, stillLater);
  }
}

}  // namespace
}  // namespace norvane
