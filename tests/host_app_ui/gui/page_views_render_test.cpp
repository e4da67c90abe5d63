// The page chrome, the paired-devices page and the diagnostics page drawn for real, light and
// dark, over a small stand-in environment written in the fixture: the colours the pages fix
// (the severity dots, the cards' heading symbols, the empty state's badge) where they land.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <optional>

#include "design_fixture.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/host_view_types.h"
#include "light_and_dark.h"

namespace norvane {
namespace {

// The result of a colour search. With no match both fields stay 0, so `meanY` means something only
// when `count` is above 0.
struct ColourSpot {
  int count = 0;
  double meanY = 0;
};

// Pixels of `area` within `tolerance` of `color` in every channel, and their mean row.
ColourSpot find(const QImage& image, const QRect& area, QColor color, int tolerance = 20) {
  ColourSpot spot;
  // Clipping keeps pixelColor inside the image. If the area misses the image altogether, the
  // rectangle is empty, its bottom lies above its top, and the loops do not run.
  const QRect clipped = area.intersected(image.rect());
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence `<=`: an
  // area starting at row 250 with height 370 ends at row 619.
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      if (test::near(image.pixelColor(x, y), color, tolerance)) {
        ++spot.count;
        spot.meanY += y;
      }
    }
  }
  // Turns the sum of rows into their mean; the check avoids dividing by zero. Matches in rows 300,
  // 301 and 302 give 903 / 3 = 301.
  if (spot.count > 0) spot.meanY /= spot.count;
  return spot;
}

// Draws one QML document and returns its pixels as ARGB32. An error is reported with EXPECT
// because ASSERT cannot be used in a function that returns a value, so callers check for a null
// image themselves before reading pixels.
QImage render(const QString& qml, const QSize& size, const QString& name) {
  const auto view = test::renderFixture(qml, size, name);
  EXPECT_TRUE(view.error.empty()) << view.error;
  return view.image.convertToFormat(QImage::Format_ARGB32);
}

// A stand-in environment: the names the pages read, nothing done.
const char* kEnvironment = R"(
import QtQuick
import Norvane.Views 1.0
import "qrc:/norvane/qml/pages"
import "qrc:/norvane/qml/chrome"
Item {
    id: fixture
    property QtObject environment: QtObject {
        property var pipeline: ({ captureState: "capturing", capturedFrames: 1800,
            droppedFrames: 3, streamRestarts: 0, currentDisplayID: 1, encoderState: "encoding",
            encodedFrames: 1790, keyframes: 4, encodeErrors: 0, configuredCodec: "h264",
            configuredBitrate: 12000000, connectionState: "connected",
            peerConnectionState: "connected", dataChannelState: "open",
            streamingPhase: "streaming", framesSent: 1790, bytesSent: 73400320 })
        property QtObject permissionsViewModel: QtObject {
            property var statuses: [
                { kind: "screenRecording", title: "Screen capture", summary: "Granted",
                  authorizationState: "granted", isRequired: true },
                { kind: "accessibility", title: "Input control", summary: "Not available",
                  authorizationState: "denied", isRequired: true } ]
            property var blockers: [statuses[1]]
            property string dashboardSummary: "1 blocker"
            function refresh(prompt) {}
        }
        property QtObject diagnosticsViewModel: QtObject {
            property var items: [
                { id: "1", timestamp: new Date(2025, 2, 5, 14, 3, 9), severity: "debug",
                  category: "Capture", message: "Display 1 selected", metadata: {} },
                { id: "2", timestamp: new Date(2025, 2, 5, 14, 3, 8), severity: "info",
                  category: "Session", message: "Client Ana's iPad connected", metadata: {} },
                { id: "3", timestamp: new Date(2025, 2, 5, 14, 3, 7), severity: "warning",
                  category: "Thermal", message: "Thermal state changed to serious",
                  metadata: {} },
                { id: "4", timestamp: new Date(2025, 2, 5, 14, 3, 6), severity: "error",
                  category: "Transport", message: "Data connection closed", metadata: {} } ]
            function load() {}
            function clear() {}
        }
        property QtObject pairedDevicesViewModel: QtObject {
            property var trustedPeers: [
                { id: "A", displayName: "Ana's iPad", isRevoked: false, isActive: false,
                  fingerprint: "4f1c0a9be2d37788aa10c3b5e6f70812fe3a4b5c6d7e8f90a1b2c3d4e5f60718",
                  trustedAt: new Date(2025, 1, 2, 9, 30), lastSeenAt: new Date(2025, 2, 5, 14, 3) } ]
            property var revokedPeers: [
                { id: "B", displayName: "Old MacBook", isRevoked: true, isActive: false,
                  fingerprint: "0011223344556677889900aabbccddeeff00112233445566778899aabbccddee",
                  trustedAt: new Date(2024, 10, 20, 18, 5), lastSeenAt: undefined } ]
            property bool isLoading: false
            property string errorMessage: ""
            property string activeClientID: ""
            function refresh() {}
            function revoke(id) {}
            function reTrust(id) {}
            function remove(id) {}
            function clearAllPaired() {}
            function isActive(id) { return false }
        }
        signal eventLogExported(string path)
        function refreshPipeline() {}
        function exportEventLog() {}
        function revealFile(path) {}
        function createPairedDevicesViewModel() { return pairedDevicesViewModel }
        function createDiagnosticsViewModel() { return diagnosticsViewModel }
    }
)";

using PageViewsRenderTest = norvane::test::LightAndDarkTest;

// The four events in the environment are listed as debug, info, warning and error, and the test
// looks for one dot of each colour, each lower than the one before. kEnvironment leaves its outer
// Item open, so the QML appended here must add the page and then the closing brace; the other
// tests do the same.
TEST_P(PageViewsRenderTest, EventDotsTakeTheirSeverityColoursInListOrder) {
  const AppColor& palette = AppColor::instance();
  const QImage image = render(QString(kEnvironment) + R"(
    HostDiagnosticsView { anchors.fill: parent; environment: fixture.environment
                          pivotTab: "events" }
})",
                              QSize(560, 620), "diagnostics_events" + suffix());
  ASSERT_FALSE(image.isNull());
  // The dots sit 28 + 14 px in, in a column nothing else draws in below the card's heading.
  const QRect dots(40, 250, 12, 370);
  // Must follow the order of `items` in kEnvironment: debug, info, warning, error. The colours
  // come from the palette after SetUp has chosen the appearance, so the same list serves light and
  // dark.
  const QColor order[] = {palette.disconnected(), palette.primaryAccent(), palette.warning(),
                          palette.error()};
  // Any dot found passes against 0, since the strip starts at row 250. A missing colour gives a
  // mean of 0 and fails this comparison as well as the count.
  double previousY = 0;
  for (const QColor& colour : order) {
    SCOPED_TRACE(colour.name().toStdString());
    const ColourSpot spot = find(image, dots, colour);
    EXPECT_GE(spot.count, 12);  // most of a 7 x 7 disc
    EXPECT_GT(spot.meanY, previousY);
    previousY = spot.meanY;
  }
}

// Checks only that both tabs load without a QML error and give an image; no colours are compared.
// The tab name is spliced between the quotes of `pivotTab` and also goes into the render's name,
// which keeps the two tabs and the two appearances apart.
TEST_P(PageViewsRenderTest, DiagnosticsPipelineAndHealthTabs) {
  for (const char* tab : {"health", "pipeline"}) {
    SCOPED_TRACE(tab);
    const QImage image = render(QString(kEnvironment) + R"(
    HostDiagnosticsView { anchors.fill: parent; environment: fixture.environment
                          pivotTab: ")" +
                                    tab + R"(" }
})",
                                QSize(560, 760), QString("diagnostics_") + tab + suffix());
    // A failed ASSERT leaves the whole test, so a null image for "health" means "pipeline" is not
    // drawn.
    ASSERT_FALSE(image.isNull());
  }
}

TEST_P(PageViewsRenderTest, PairedDevicesCardsCarryTheirAccents) {
  const AppColor& palette = AppColor::instance();
  const QImage image = render(QString(kEnvironment) + R"(
    HostPairedDevicesView { anchors.fill: parent; environment: fixture.environment }
})",
                              QSize(560, 720), "paired_devices" + suffix());
  ASSERT_FALSE(image.isNull());
  // The cards' heading symbols, 28 + 14 px in: green over the trusted card, red over the
  // revoked one (the revoked chip's red dot lies further right).
  const ColourSpot trusted = find(image, QRect(40, 150, 20, 570), palette.success());
  const ColourSpot revoked = find(image, QRect(40, 150, 20, 570), palette.error());
  EXPECT_GT(trusted.count, 6);
  EXPECT_GT(revoked.count, 6);
  // Rows count downwards, so the smaller mean is the higher card: trusted above revoked.
  EXPECT_LT(trusted.meanY, revoked.meanY);
}

// Draws the background, a header with a long subtitle, both sizes of pivot tabs and the empty
// state together. Only the empty state's badge and symbol are checked by colour; the other pieces
// just have to load without an error.
TEST_P(PageViewsRenderTest, ChromePiecesAndTheEmptyStateBadge) {
  const AppColor& palette = AppColor::instance();
  const QImage image = render(QString(kEnvironment) + R"(
    HostPageBackground { anchors.fill: parent }
    Column {
        x: 20; y: 20; width: parent.width - 40; spacing: 14
        HostPageHeader { width: parent.width; eyebrow: "Observability"; title: "Diagnostics"
            subtitle: "A long explanation that wraps within six hundred and sixty points at the most, so this line has to run on long enough to wrap even in a wide window like this one." }
        MetroPivotTabs { tabs: ["events", "health", "pipeline"]; selectedTab: "health"
            titleFor: function(t) { return PageTexts.tabTitle(t) } }
        MetroPivotTabs { tabs: ["events", "health", "pipeline"]; selectedTab: "pipeline"
            compact: true; titleFor: function(t) { return PageTexts.tabTitle(t) } }
        HostEmptyStateView { width: parent.width; height: 260; title: "No Paired Devices"
            systemImage: "person.crop.circle.badge.plus"
            message: "Trusted devices will appear here after pairing. When an unknown device connects, you'll be prompted to approve it." }
    }
})",
                              QSize(760, 640), "page_chrome" + suffix());
  ASSERT_FALSE(image.isNull());
  // The badge: the accent at 12 % over the card, a 56 px square; its symbol in the accent.
  const QColor card = palette.card();
  const QColor accent = palette.primaryAccent();
  // Mixes each channel as card + (accent - card) * 0.12, the colour a 12 % accent leaves on an
  // opaque card. A channel at 1.0 in the card and 0.0 in the accent comes out at 0.88.
  const QColor badge = QColor::fromRgbF(card.redF() + (accent.redF() - card.redF()) * 0.12,
                                        card.greenF() + (accent.greenF() - card.greenF()) * 0.12,
                                        card.blueF() + (accent.blueF() - card.blueF()) * 0.12);
  // Rows 190 to 459 over the full width. The header and tabs come earlier in the column, so a
  // change to their heights or to the spacing moves the badge and may call for a new rectangle.
  const QRect emptyState(0, 190, 760, 270);
  // The tolerance has to be tight because the badge is close to the card: channels 100 levels
  // apart differ by only 12 after mixing, and the default of 20 would count the card itself. A
  // full 56 x 56 square has 3136 pixels, so 1500 leaves room for rounded corners and the symbol.
  EXPECT_GT(find(image, emptyState, badge, 6).count, 1500);
  // A wider tolerance lets slightly blended pixels at the edges of the thin symbol count too.
  EXPECT_GT(find(image, emptyState, accent, 30).count, 20);
}

// Runs every TEST_P above twice. The bool reaches SetUp through GetParam, and the lambda turns it
// into the last part of the test's name, so a failure shows its appearance; these names must be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Appearance, PageViewsRenderTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "dark" : "light"; });

}  // namespace
}  // namespace norvane
