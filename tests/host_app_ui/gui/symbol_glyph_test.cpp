// Every symbol the main window names is drawn by the glyph itself, in the glyph's colour: a
// desktop without an icon theme (as here, on a bare Xvfb) must still show each of them.

#include "host_app_ui/qt/symbol_glyph.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStringList>

namespace norvane {
namespace {

// The names the main window's views use, listed here by hand as the check's own source.
const QStringList& windowSymbols() {
  static const QStringList names{"arrow.clockwise",
                                 "arrow.up.left.and.arrow.down.right",
                                 "arrow.up.right.square",
                                 "bolt.fill",
                                 "checkmark",
                                 "checkmark.circle",
                                 "checkmark.circle.fill",
                                 "checkmark.seal",
                                 "checkmark.shield",
                                 "chevron.right",
                                 "cpu",
                                 "cursorarrow",
                                 "doc.on.doc",
                                 "doc.text",
                                 "exclamationmark.circle.fill",
                                 "exclamationmark.triangle.fill",
                                 "eye",
                                 "gearshape",
                                 "globe",
                                 "hand.tap",
                                 "info.circle",
                                 "ladybug",
                                 "list.bullet.rectangle",
                                 "lock.shield",
                                 "macwindow",
                                 "moon",
                                 "network",
                                 "person.crop.circle.badge.plus",
                                 "person.crop.circle.badge.questionmark",
                                 "play.fill",
                                 "power",
                                 "questionmark.circle",
                                 "rectangle.dashed",
                                 "rectangle.on.rectangle",
                                 "sparkles",
                                 "square.and.arrow.up",
                                 "square.grid.2x2",
                                 "stop.fill",
                                 "sun.max",
                                 "terminal",
                                 "trash",
                                 "xmark",
                                 "xmark.circle",
                                 "xmark.shield"};
  return names;
}

QImage drawGlyph(const QString& name, int side, QColor color) {
  SymbolGlyph glyph;
  glyph.setName(name);
  glyph.setColor(color);
  glyph.setSize(QSizeF(side, side));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  glyph.paint(&painter);
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);  // straight alpha
}

struct Ink {
  int covered = 0;    // pixels at least half opaque
  int offColour = 0;  // of those, pixels of another colour than the glyph's
};

Ink inkOf(const QImage& image, QColor color) {
  Ink ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) < 128) continue;
      ++ink.covered;
      if (std::abs(qRed(p) - color.red()) > 8 || std::abs(qGreen(p) - color.green()) > 8 ||
          std::abs(qBlue(p) - color.blue()) > 8)
        ++ink.offColour;
    }
  return ink;
}

TEST(SymbolGlyphTest, EveryWindowSymbolHasInkInTheGlyphColourAt16Pixels) {
  const QColor color(0xc0, 0x20, 0x70);
  for (const QString& name : windowSymbols()) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(SymbolGlyph::knows(name));
    const Ink ink = inkOf(drawGlyph(name, 16, color), color);
    // A recognisable drawing covers more than a speck, and only in the colour it was given.
    EXPECT_GE(ink.covered, 12);
    EXPECT_EQ(ink.offColour, 0);
  }
}

// The dashboard's symbol reads as a window, not as an empty square: the bar along its top is inked
// across, the middle of its frame is not.
TEST(SymbolGlyphTest, TheWindowSymbolHasItsBarInkedAndItsMiddleEmpty) {
  for (const int side : {12, 16, 20}) {
    SCOPED_TRACE(side);
    const QImage image = drawGlyph("macwindow", side, Qt::black);
    const auto inked = [&](double x, double y) {
      return qAlpha(image.pixel(int(x * side), int(y * side))) >= 128;
    };
    for (const double x : {0.25, 0.4, 0.6, 0.75}) {
      EXPECT_TRUE(inked(x, 0.27)) << "bar at " << x;
      EXPECT_FALSE(inked(x, 0.6)) << "middle at " << x;
    }
  }
}

TEST(SymbolGlyphTest, AnUnknownNameDrawsNothing) {
  for (const QString& name : {QStringLiteral("no.such.symbol"), QStringLiteral("")}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(SymbolGlyph::knows(name));
    EXPECT_EQ(inkOf(drawGlyph(name, 16, Qt::black), Qt::black).covered, 0);
  }
}

// A sheet of every symbol at 12, 16 and 20 px, dark on light and light on dark, to look at.
TEST(SymbolGlyphTest, SymbolSheet) {
  const QList<int> sizes{12, 16, 20};
  const int cell = 28, columns = 2 * sizes.size();
  QImage sheet(columns * cell, windowSymbols().size() * cell, QImage::Format_ARGB32);
  QPainter painter(&sheet);
  painter.fillRect(QRect(0, 0, sizes.size() * cell, sheet.height()), QColor(0xec, 0xed, 0xef));
  painter.fillRect(QRect(sizes.size() * cell, 0, sizes.size() * cell, sheet.height()),
                   QColor(0x1f, 0x20, 0x23));
  for (int row = 0; row < windowSymbols().size(); ++row)
    for (int i = 0; i < columns; ++i) {
      const bool dark = i >= sizes.size();
      const int side = sizes[i % sizes.size()];
      const QImage glyph =
          drawGlyph(windowSymbols()[row], side, dark ? QColor(0xf2, 0xf2, 0xf2) : Qt::black);
      painter.drawImage(i * cell + (cell - side) / 2, row * cell + (cell - side) / 2, glyph);
    }
  painter.end();
  const QString dir = QStringLiteral(NORVANE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  EXPECT_TRUE(sheet.save(dir + "/symbol_sheet.png"));
}

}  // namespace
}  // namespace norvane
