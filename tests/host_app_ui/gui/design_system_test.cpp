// The design system drawn for real: the tray icon's pixels, the logo, and the palette's
// appearance switch seen through the views that use it.

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include "../process_events_until.h"
#include "design_fixture.h"
#include "host_app_ui/models/agent_commands.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/design_system.h"
#include "host_app_ui/qt/host_app_logo.h"

namespace norvane {
namespace {

using test::blend;
using test::renderFixture;

class DesignSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerDesignSystemQmlTypes();
    palette().setDark(false);
    palette().setReduceTransparency(false);
  }
  void TearDown() override {
    palette().setDark(false);
    palette().setReduceTransparency(false);
  }
  static AppColor& palette() { return AppColor::instance(); }
};

// Colours read from a grab lose a little to rounding and dithering.
void expectColorNear(QColor actual, QColor expected, int tolerance = 3) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance) << actual.name().toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), tolerance) << actual.name().toStdString();
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << actual.name().toStdString();
}

TEST_F(DesignSystemTest, TrayIconIsAnOpaqueRoundedSquareWithTheLetterCutOut) {
  struct Case {
    const char* name;
    int size;
    qreal ratio;
  };
  for (const Case& c : {Case{"18 points", 18, 1.0}, Case{"18 points at 2x", 18, 2.0},
                        Case{"100 points", 100, 1.0}}) {
    SCOPED_TRACE(c.name);
    const QImage icon = makeMenuBarTemplateIcon(c.size, c.ratio)
                            .convertToFormat(QImage::Format_ARGB32);  // straight alpha
    QDir().mkpath(QStringLiteral(NORVANE_BINARY_DIR "/screenshots"));
    icon.save(QStringLiteral(NORVANE_BINARY_DIR "/screenshots/design_tray_icon_%1_%2.png")
                  .arg(c.size)
                  .arg(c.ratio));
    const int n = static_cast<int>(c.size * c.ratio);
    ASSERT_EQ(icon.width(), n);
    ASSERT_EQ(icon.height(), n);
    EXPECT_DOUBLE_EQ(icon.devicePixelRatio(), c.ratio);
    auto alpha = [&](int x, int y) { return qAlpha(icon.pixel(x, y)); };

    // The half-point inset: the outermost pixels are half covered at ratio 1, and at ratio 2 the
    // outermost pixel is empty and the next one full.
    const int mid = n / 2;
    if (c.ratio == 1.0) {
      for (const auto& [x, y] : {std::pair{mid, 0}, {0, mid}, {mid, n - 1}, {n - 1, mid}}) {
        EXPECT_NEAR(alpha(x, y), 128, 30) << x << "," << y;
      }
    } else {
      EXPECT_EQ(alpha(mid, 0), 0);
      EXPECT_EQ(alpha(mid, 1), 255);
    }

    // The corner radius, 0.22 × size: pixels well inside the arc are opaque, well outside empty.
    const double r = 0.22 * c.size * c.ratio;
    const double inset = 0.5 * c.ratio;
    int checked = 0;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double cx = px < n / 2.0 ? inset + r : n - inset - r;
        const double cy = py < n / 2.0 ? inset + r : n - inset - r;
        const bool inCorner =
            (px < n / 2.0 ? px < cx : px > cx) && (py < n / 2.0 ? py < cy : py > cy);
        if (!inCorner) continue;
        const double d = std::hypot(px - cx, py - cy);
        if (d < r - 1.0) {
          EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
          ++checked;
        } else if (d > r + 1.0) {
          EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, 0);

    // The letter: fully transparent pixels inside the square, away from its rim, and an opaque
    // ring around them; the hole is centred across.
    int left = n, right = -1, top = n, bottom = -1, holes = 0;
    const int rim = static_cast<int>(std::ceil(r));
    for (int y = rim; y < n - rim; ++y) {
      for (int x = rim; x < n - rim; ++x) {
        if (alpha(x, y) != 0) continue;
        ++holes;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_GT(holes, 0) << "no cut-out";
    EXPECT_NEAR(left, n - 1 - right, 1.5 * c.ratio + 0.02 * n);
    const int gap = static_cast<int>(2 * c.ratio) + 1;  // clear of the letter's soft edge
    ASSERT_GE(top - gap, 1);
    ASSERT_LE(bottom + gap, n - 2);
    for (int x = rim; x < n - rim; ++x) {
      EXPECT_EQ(alpha(x, top - gap), 255) << "above the letter at " << x;
      EXPECT_EQ(alpha(x, bottom + gap), 255) << "below the letter at " << x;
    }
    // Only the alpha carries the picture: every covered pixel is black.
    EXPECT_EQ(qRed(icon.pixel(mid, 1 + static_cast<int>(c.ratio))), 0);
  }
}

// WCAG's relative luminance and contrast ratio, for colours on screen.
double luminance(QColor c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
double contrast(QColor a, QColor b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The tray icon as a panel shows it, on panels from white to black: the letter stands out from
// the square, and the square (its fill or its rim) from the panel. The template's alpha tells
// which pixels are the letter and which the square.
TEST_F(DesignSystemTest, TrayIconReadsOnLightAndDarkPanels) {
  for (const qreal ratio : {1.0, 2.0}) {
    const int n = static_cast<int>(18 * ratio);
    const QImage shape = makeMenuBarTemplateIcon(18, ratio).convertToFormat(QImage::Format_ARGB32);
    const QImage icon = makeTrayIcon(18, ratio);
    ASSERT_EQ(icon.size(), shape.size());
    for (const QColor panel : {QColor("#ffffff"), QColor("#ececec"), QColor("#9a9a9a"),
                               QColor("#2b2b2b"), QColor("#000000")}) {
      SCOPED_TRACE(panel.name().toStdString() + " at " + std::to_string(ratio));
      QImage shown(icon.size(), QImage::Format_RGB32);
      shown.fill(panel);
      shown.setDevicePixelRatio(ratio);  // pixel for pixel
      QPainter(&shown).drawImage(0, 0, icon);
      // Mean colours of the letter (clear in the template, inside its rim), the square's
      // inside (opaque, away from the edge) and its outermost opaque pixels.
      struct Mean {
        double r = 0, g = 0, b = 0;
        int count = 0;
        void add(QRgb p) { r += qRed(p), g += qGreen(p), b += qBlue(p), ++count; }
        QColor color() const {
          return count ? QColor(int(r / count), int(g / count), int(b / count)) : QColor();
        }
      } letter, inside, edge;
      const int rim = static_cast<int>(std::ceil(0.22 * n));
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          const int alpha = qAlpha(shape.pixel(x, y));
          const bool deep = x >= rim && y >= rim && x < n - rim && y < n - rim;
          if (deep && alpha == 0) letter.add(shown.pixel(x, y));
          if (deep && alpha == 255) inside.add(shown.pixel(x, y));
        }
      }
      // Inward from the middle of each side, the first pixel the square mostly covers.
      const int mid = n / 2;
      const std::pair<int, int> starts[] = {{mid, 0}, {0, mid}, {mid, n - 1}, {n - 1, mid}};
      const std::pair<int, int> steps[] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
      for (int side = 0; side < 4; ++side) {
        auto [x, y] = starts[side];
        while (qAlpha(shape.pixel(x, y)) < 128) x += steps[side].first, y += steps[side].second;
        edge.add(shown.pixel(x, y));
      }
      ASSERT_GT(letter.count, 0);
      ASSERT_GT(inside.count, 0);
      ASSERT_GT(edge.count, 0);
      EXPECT_GE(contrast(letter.color(), inside.color()), 4.5)
          << "letter " << letter.color().name().toStdString() << " on "
          << inside.color().name().toStdString();
      EXPECT_GE(std::max(contrast(inside.color(), panel), contrast(edge.color(), panel)), 3.0)
          << "square " << inside.color().name().toStdString() << ", rim "
          << edge.color().name().toStdString();
    }
    QDir().mkpath(QStringLiteral(NORVANE_BINARY_DIR "/screenshots"));
    icon.save(
        QStringLiteral(NORVANE_BINARY_DIR "/screenshots/design_tray_icon_shown_%1.png").arg(ratio));
  }
}

TEST_F(DesignSystemTest, TrayIconOfNoSizeIsNull) {
  EXPECT_TRUE(makeMenuBarTemplateIcon(0).isNull());
  EXPECT_TRUE(makeMenuBarTemplateIcon(-4).isNull());
  EXPECT_TRUE(makeMenuBarTemplateIcon(18, 0.0).isNull());
  EXPECT_TRUE(makeTrayIcon(0).isNull());
  EXPECT_TRUE(makeTrayIcon(18, 0.0).isNull());
}

TEST_F(DesignSystemTest, LogoIsAWhiteLetterOnABlackSquareOfExactlyItsSize) {
  const QColor grey(0x80, 0x80, 0x80);
  auto view = renderFixture(
      "Rectangle { color: '#808080'\n"
      "  HostAppLogo { x: 10; y: 10; size: 40; cornerRadius: 9 } }",
      QSize(60, 60), "design_logo");
  ASSERT_FALSE(view.image.isNull()) << view.error;
  EXPECT_TRUE(view.openGL);
  const QImage& img = view.image;
  // The frame: 40 × 40 from (10, 10).
  expectColorNear(img.pixelColor(9, 30), grey);
  expectColorNear(img.pixelColor(10, 30), Qt::black);
  expectColorNear(img.pixelColor(49, 30), Qt::black);
  expectColorNear(img.pixelColor(50, 30), grey);
  expectColorNear(img.pixelColor(30, 10), Qt::black);
  expectColorNear(img.pixelColor(30, 49), Qt::black);
  // Radius 9: the corner pixel is background, a pixel 9 in along the edge is square.
  expectColorNear(img.pixelColor(10, 10), grey, 10);
  expectColorNear(img.pixelColor(19, 10), Qt::black, 10);
  // The letter is white, near the middle.
  int white = 0;
  for (int y = 20; y < 40; ++y) {
    for (int x = 20; x < 40; ++x) white += img.pixelColor(x, y).lightness() > 240;
  }
  EXPECT_GT(white, 20);
}

TEST_F(DesignSystemTest, BackgroundFollowsAppearanceAndReducedTransparency) {
  struct Case {
    const char* name;
    bool dark;
    bool reduce;
  };
  for (const Case& c : {Case{"light", false, false}, Case{"dark", true, false},
                        Case{"light, opaque", false, true}, Case{"dark, opaque", true, true}}) {
    SCOPED_TRACE(c.name);
    palette().setDark(c.dark);
    palette().setReduceTransparency(c.reduce);
    const QColor under(0, 128, 255);
    auto view =
        renderFixture("Rectangle { color: '#0080ff'\n  AppBackground { anchors.fill: parent } }",
                      QSize(20, 20), QString("design_background_%1_%2").arg(c.dark).arg(c.reduce));
    ASSERT_FALSE(view.image.isNull()) << view.error;
    const QColor fill = c.reduce ? palette().windowBackground() : palette().material();
    if (c.reduce) {
      EXPECT_EQ(fill.alpha(), 255);
    }
    expectColorNear(view.image.pixelColor(10, 10), blend(under, fill, fill.alphaF()));
  }
}

TEST_F(DesignSystemTest, GlassBorderAndShadowFollowAppearanceAndFloating) {
  struct Case {
    const char* name;
    bool dark;
    bool floating;
  };
  const QColor grey(0x80, 0x80, 0x80);
  std::map<std::string, int> shadowDepth;  // how much darker than the background, below the card
  for (const Case& c : {Case{"light", false, false}, Case{"dark", true, false},
                        Case{"light floating", false, true}, Case{"dark floating", true, true}}) {
    SCOPED_TRACE(c.name);
    palette().setDark(c.dark);
    auto view =
        renderFixture(QString("Rectangle { color: '#808080'\n"
                              "  GlassSurface { x: 20; y: 20; width: 100; height: 60; radius: 12;\n"
                              "    reduceTransparency: true; isFloating: %1 } }")
                          .arg(c.floating ? "true" : "false"),
                      QSize(140, 130), QString("design_glass_%1_%2").arg(c.dark).arg(c.floating));
    ASSERT_FALSE(view.image.isNull()) << view.error;
    EXPECT_TRUE(view.openGL);
    const QImage& img = view.image;
    // The 1 px inside border: primary foreground at 0.24 (dark) or 0.12 (light) over the card.
    const double borderAlpha = c.dark ? 0.24 : 0.12;
    const QColor border = blend(palette().card(), palette().textPrimary(), borderAlpha);
    for (const auto& [x, y] : {std::pair{70, 20}, {20, 50}, {119, 50}, {70, 79}}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      expectColorNear(img.pixelColor(x, y), border);
    }
    expectColorNear(img.pixelColor(70, 21), palette().card());
    expectColorNear(img.pixelColor(70, 50), palette().card());
    // Nothing of the surface left of it; the shadow lies below (offset downwards only).
    expectColorNear(img.pixelColor(5, 50), grey, 1);
    shadowDepth[c.name] = grey.red() - img.pixelColor(70, 86).red();
    if (!c.floating) {
      expectColorNear(img.pixelColor(70, 100), grey, 1);  // the shallow shadow ends close by
    }
  }
  // The floating shadow reaches further and is deeper in the dark appearance; the resting
  // one is the same in both.
  EXPECT_GT(shadowDepth["dark floating"], shadowDepth["light floating"]);
  EXPECT_GT(shadowDepth["light floating"], shadowDepth["light"]);
  EXPECT_NEAR(shadowDepth["light"], shadowDepth["dark"], 1);
}

TEST_F(DesignSystemTest, ChipDotTakesTheRoleColour) {
  struct Case {
    const char* role;
    const char* label;  // none: the role's own word
    bool dark;
    QColor (AppColor::*color)() const;
  };
  for (const Case& c : {
           Case{"ready", nullptr, false, &AppColor::green},
           Case{"active", nullptr, false, &AppColor::accent},
           Case{"streaming", nullptr, false, &AppColor::accent},
           Case{"advertised", nullptr, false, &AppColor::green},
           Case{"awaiting", nullptr, false, &AppColor::orange},
           Case{"stopped", nullptr, false, &AppColor::textSecondary},
           Case{"error", nullptr, false, &AppColor::red},
           Case{"error", "Encoder failed", false, &AppColor::red},
           Case{"ready", nullptr, true, &AppColor::green},
       }) {
    SCOPED_TRACE(std::string(c.role) + (c.label ? " labelled" : "") + (c.dark ? " dark" : ""));
    palette().setDark(c.dark);
    const QString label = c.label ? QString("; label: '%1'").arg(c.label) : QString();
    auto view = renderFixture(
        QString("Rectangle { color: '#808080'\n"
                "  HostStatusChip { x: 10; anchors.verticalCenter: parent.verticalCenter;\n"
                "    role: '%1'%2 } }")
            .arg(c.role, label),
        QSize(160, 40),
        QString("design_chip_%1_%2_%3").arg(c.role).arg(c.label != nullptr).arg(c.dark));
    ASSERT_FALSE(view.image.isNull()) << view.error;
    // The 6 px dot after 8 px of padding: its middle is 11 px in, on the chip's centre line.
    expectColorNear(view.image.pixelColor(21, 20), (palette().*c.color)(), 4);
  }
}

TEST_F(DesignSystemTest, ButtonRolesFillTheWidthWithTheirColours) {
  struct Case {
    const char* role;
    std::function<QColor()> fill;  // what the bezel shows; none: no bezel
  };
  const QColor grey(0x80, 0x80, 0x80);
  for (const Case& c :
       {Case{"primary", [] { return palette().primaryAccent(); }},
        Case{"secondary", [] { return palette().card(); }}, Case{"tertiary", [&] { return grey; }},
        Case{"destructive", [] { return palette().error(); }}}) {
    SCOPED_TRACE(c.role);
    auto view = renderFixture(
        QString("Rectangle { color: '#808080'\n"
                "  HostActionButton { x: 10; y: 10; width: 200; title: 'Start sharing';\n"
                "    systemImage: 'checkmark'; role: '%1' } }")
            .arg(c.role),
        QSize(220, 48), QString("design_button_%1").arg(c.role));
    ASSERT_FALSE(view.image.isNull()) << view.error;
    const QImage& img = view.image;
    for (int x : {13, 110, 206}) {  // both ends and the middle row above the title
      SCOPED_TRACE(x);
      expectColorNear(img.pixelColor(x, 13), c.fill());
    }
    // The title's ink: white on the filled roles, the accent on the plain one.
    bool sawLabel = false;
    for (int y = 14; y < 34 && !sawLabel; ++y) {
      for (int x = 20; x < 200 && !sawLabel; ++x) {
        const QColor p = img.pixelColor(x, y);
        if (std::string(c.role) == "tertiary") {
          sawLabel = std::abs(p.red() - palette().primaryAccent().red()) < 12 &&
                     std::abs(p.blue() - palette().primaryAccent().blue()) < 12;
        } else if (std::string(c.role) != "secondary") {
          sawLabel = p.lightness() > 245;
        } else {
          sawLabel = p.lightness() < 60;
        }
      }
    }
    EXPECT_TRUE(sawLabel);
  }
}

// Builds a view without a window, to press its buttons.
struct LiveView {
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  explicit LiveView(const QString& qml) {
    QQmlComponent component(&engine);
    component.setData(("import QtQuick\nimport \"qrc:/norvane/qml/design\"\n" + qml).toUtf8(),
                      QUrl("qrc:/norvane/qml/test.qml"));
    root.reset(component.create());
    EXPECT_TRUE(root) << component.errorString().toStdString();
  }
  QObject* child(const char* name) const { return find(root.get(), QString::fromLatin1(name)); }
  // Through the visual tree too: a Repeater's rows are child items, not child objects.
  static QObject* find(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
      for (QQuickItem* child : item->childItems()) {
        if (QObject* found = find(child, name)) return found;
      }
    }
    for (QObject* child : from->children()) {
      if (QObject* found = find(child, name)) return found;
    }
    return nullptr;
  }
};

void press(QObject* button) {
  ASSERT_TRUE(button);
  ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
}

// What another X client reads from the clipboard (our event loop serves it meanwhile). Waits on
// the process's state: once the event loop has seen xclip end, waitForFinished() only returns
// false, so looping on it never ends.
QString readWithXclip(const QStringList& extra = {}) {
  QProcess xclip;
  xclip.start("xclip", QStringList{"-o", "-selection", "clipboard"} + extra);
  const bool ended =
      test::processEventsUntil([&] { return xclip.state() == QProcess::NotRunning; });
  EXPECT_TRUE(ended) << "xclip did not end";
  if (!ended) {
    xclip.kill();
    xclip.waitForFinished();
  }
  EXPECT_EQ(xclip.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(xclip.exitCode(), 0) << xclip.readAllStandardError().toStdString();
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

TEST_F(DesignSystemTest, InfoRowCopiesItsValueAsPlainTextOnly) {
  for (const char* value : {"ab:cd:ef:01", ""}) {
    SCOPED_TRACE(value);
    // Something richer on the clipboard first: it must not survive the copy.
    auto* before = new QMimeData;
    before->setHtml("<b>old</b>");
    before->setText("old");
    QGuiApplication::clipboard()->setMimeData(before);

    LiveView view(
        QString("HostInfoRow { label: 'Fingerprint'; value: '%1'; isCopyable: true }").arg(value));
    press(view.child("copyButton"));
    press(view.child("copyButton"));  // twice: the same value again
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->text().toStdString(), value);
    EXPECT_FALSE(now->hasHtml());
    EXPECT_EQ(readWithXclip().toStdString(), value);
    EXPECT_FALSE(readWithXclip({"-t", "TARGETS"}).contains("text/html"));
  }
}

TEST_F(DesignSystemTest, InfoRowWithoutCopyHasNoButton) {
  LiveView view("HostInfoRow { label: 'Host'; value: 'desk' }");
  auto* button = qobject_cast<QQuickItem*>(view.child("copyButton"));
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->isVisible());
}

TEST_F(DesignSystemTest, AgentPanelCopiesTheRowAndMarksOnlyIt) {
  LiveView view("HostAgentCommandsView { style: 'onboarding'; width: 420 }");
  auto stateOf = [&](const char* row) {
    QObject* r = view.child(row);
    auto* glyph = LiveView::find(r, "state");
    return glyph ? glyph->property("name").toString().toStdString() : std::string("<none>");
  };
  for (const auto& c : agentCommands()) {
    SCOPED_TRACE(c.id);
    press(view.child(("row_" + c.id).c_str()));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.command);
    for (const auto& other : agentCommands()) {
      EXPECT_EQ(stateOf(("row_" + other.id).c_str()), other.id == c.id ? "checkmark" : "doc.on.doc")
          << other.id;
    }
  }
  EXPECT_EQ(readWithXclip().toStdString(), agentCommands().back().command);
}

TEST_F(DesignSystemTest, AgentPanelRendersBothStyles) {
  int heights[2] = {};
  int i = 0;
  for (const char* style : {"settings", "onboarding"}) {
    SCOPED_TRACE(style);
    auto view = renderFixture(
        QString("Rectangle { color: AppColor.windowBackground; width: 460; height: 640\n"
                "  HostAgentCommandsView { id: panel; x: 10; y: 10; width: 440; style: '%1' }\n"
                "  Rectangle { objectName: 'end'; y: panel.y + panel.height; width: 1; height: 1;\n"
                "    color: 'magenta' } }")
            .arg(style),
        QSize(460, 640), QString("design_agent_commands_%1").arg(style));
    ASSERT_FALSE(view.image.isNull()) << view.error;
    for (int y = 0; y < view.image.height(); ++y) {
      if (view.image.pixelColor(0, y) == QColor(Qt::magenta)) heights[i] = y;
    }
    EXPECT_GT(heights[i], 200);
    ++i;
  }
  EXPECT_GT(heights[1], heights[0]);  // larger type and more room
}

// Each terminal command wraps between its words or after the separators of a path or URL ("/",
// "-", "?"), never inside a word, in both styles: at the width of the fixture above and at the
// settings popover's, the narrowest the window gives the panel (the guide's is wider at either
// window size); the long commands then take three lines.
TEST_F(DesignSystemTest, AgentCommandsWrapBetweenWordsNeverInsideOne) {
  for (const char* style : {"settings", "onboarding"}) {
    for (const int width : {440, 288}) {
      const QString name = QString("design_agent_commands_%1_%2").arg(style).arg(width);
      SCOPED_TRACE(name.toStdString());
      test::ViewChecks checks;
      int lineBreaks = 0;
      checks.inspect = [&](QQuickWindow&, QObject& root) {
        std::vector<QObject*> commands;
        std::vector<QQuickItem*> todo{qobject_cast<QQuickItem*>(&root)};
        while (!todo.empty()) {
          QQuickItem* at = todo.back();
          todo.pop_back();
          if (at->objectName() == "command") commands.push_back(at);
          for (QQuickItem* child : at->childItems()) todo.push_back(child);
        }
        ASSERT_EQ(commands.size(), agentCommands().size());
        for (QObject* command : commands) {
          const QString text = command->property("text").toString();
          SCOPED_TRACE(text.toStdString());
          // Where each character is laid out; a character on a lower line than the one before
          // it starts a line.
          const auto top = [&](int position) {
            QRectF at;
            QMetaObject::invokeMethod(command, "positionToRectangle", Q_RETURN_ARG(QRectF, at),
                                      Q_ARG(int, position));
            return at.top();
          };
          for (int i = 1; i < text.size(); ++i) {
            if (top(i) <= top(i - 1)) continue;
            ++lineBreaks;
            EXPECT_FALSE(text[i - 1].isLetterOrNumber() && text[i].isLetterOrNumber())
                << "broken inside a word: " << text.left(i).toStdString() << " | "
                << text.mid(i).toStdString();
          }
        }
      };
      auto view = renderFixture(
          QString("Rectangle { color: AppColor.windowBackground; width: %1; height: 1400\n"
                  "  HostAgentCommandsView { x: 10; y: 10; width: %2; style: '%3' } }")
              .arg(width + 20)
              .arg(width)
              .arg(style),
          QSize(width + 20, 1400), name, checks);
      ASSERT_FALSE(view.image.isNull()) << view.error;
      // The panel is narrower than its longest commands: they wrap.
      EXPECT_GT(lineBreaks, 0);
    }
  }
}

}  // namespace
}  // namespace norvane
