#include "host_app_ui/qt/host_app_logo.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

#include <cmath>
#include <cstdio>

namespace norvane {

namespace {

// At 72 dots per inch a font point is one image point, as in the drawing the sizes come from.
constexpr int kDotsPerMeterAt72Dpi = 2835;

// An empty `size` × `size` point image at `devicePixelRatio`, for drawing in points.
QImage blankIcon(int size, qreal devicePixelRatio) {
  const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
  image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

// The square, inset by half a point; the inset and the lift below stay half a point at every
// size, the radius and the letter scale.
QPainterPath squarePath(int size) {
  const qreal radius = 0.22 * size;
  QPainterPath square;
  square.addRoundedRect(QRectF(0, 0, size, size).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  return square;
}

// The letter, bold, centred across and half a point above the middle, in the painter's pen and
// composition mode.
void drawLetter(QPainter& painter, int size, const QImage& image) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPointSizeF(0.52 * size);
  font.setHintingPreference(QFont::PreferNoHinting);
  painter.setFont(font);
  const QFontMetricsF metrics(font, &image);
  const QString letter = QStringLiteral("n");
  const qreal width = metrics.horizontalAdvance(letter);
  const qreal top = (size - metrics.height()) * 0.5 - 0.5;
  painter.drawText(QPointF((size - width) * 0.5, top + metrics.ascent()), letter);
}

}  // namespace

QImage makeMenuBarTemplateIcon(int size, qreal devicePixelRatio) {
  if (size <= 0 || !(devicePixelRatio > 0)) return {};
  QImage image = blankIcon(size, devicePixelRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.fillPath(squarePath(size), Qt::black);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  painter.setPen(Qt::black);
  drawLetter(painter, size, image);
  return image;
}

ApplicationIconShapes applicationIconShapes(qreal size) {
  ApplicationIconShapes shapes;
  const qreal radius = 0.225 * size;
  shapes.square.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
  // Outlined at a large size and scaled: the outline does not depend on hinting or on the size.
  constexpr int kOutlinePixels = 1000;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(kOutlinePixels);
  font.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetricsF metrics(font);
  const QString letter = QStringLiteral("n");
  QPainterPath outline;
  outline.addText(QPointF(0, 0), font, letter);  // baseline at 0
  const qreal scale = 0.55 * size / kOutlinePixels;
  const qreal left = (size - metrics.horizontalAdvance(letter) * scale) / 2;
  const qreal lineTop = (size - (metrics.ascent() + metrics.descent()) * scale) / 2;
  const qreal baseline = lineTop + metrics.ascent() * scale + 0.01 * size;
  QTransform place;
  place.translate(left, baseline);
  place.scale(scale, scale);
  shapes.letter = place.map(outline);
  return shapes;
}

QImage makeApplicationIcon(int size) {
  if (size <= 0) return {};
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const ApplicationIconShapes shapes = applicationIconShapes(size);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(shapes.square, Qt::black);
  painter.fillPath(shapes.letter, Qt::white);
  return image;
}

QByteArray applicationIconSvg() {
  constexpr qreal kUnits = 256;
  const ApplicationIconShapes shapes = applicationIconShapes(kUnits);
  const auto number = [](qreal value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return QByteArray(text);
  };
  QByteArray letter;
  const QPainterPath& path = shapes.letter;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (e.isMoveTo()) {
      if (i > 0) letter += "Z";
      letter += "M" + number(e.x) + " " + number(e.y);
    } else if (e.isLineTo()) {
      letter += "L" + number(e.x) + " " + number(e.y);
    } else if (e.isCurveTo()) {
      const QPainterPath::Element c2 = path.elementAt(i + 1);
      const QPainterPath::Element end = path.elementAt(i + 2);
      letter += "C" + number(e.x) + " " + number(e.y) + " " + number(c2.x) + " " + number(c2.y) +
                " " + number(end.x) + " " + number(end.y);
      i += 2;
    }
  }
  letter += "Z";
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
         "viewBox=\"0 0 256 256\">\n"
         "  <rect width=\"256\" height=\"256\" rx=\"" +
         number(0.225 * kUnits) + "\" fill=\"#000000\"/>\n  <path fill=\"#ffffff\" d=\"" + letter +
         "\"/>\n</svg>\n";
}

QIcon applicationIcon() {
  QIcon icon;
  for (const int size : kApplicationIconSizes)
    if (size <= 256) icon.addPixmap(QPixmap::fromImage(makeApplicationIcon(size)));
  return icon;
}

QImage makeTrayIcon(int size, qreal devicePixelRatio) {
  if (size <= 0 || !(devicePixelRatio > 0)) return {};
  // Near white and near black: the rim sets the square off a light panel, the square itself
  // stands out on a dark one, and the letter reads against the square on both.
  const QColor light(0xF4, 0xF4, 0xF4);
  const QColor dark(0x1C, 0x1C, 0x1E);
  QImage image = blankIcon(size, devicePixelRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QPainterPath square = squarePath(size);
  painter.fillPath(square, light);
  // One point wide, centred on the square's edge: it reaches the image's edge and no further.
  painter.strokePath(square, QPen(dark, 1.0));
  painter.setPen(dark);
  drawLetter(painter, size, image);
  return image;
}

}  // namespace norvane
