#include "host_app_ui/qt/host_app_logo.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace norvane {

namespace {

// At 72 dots per inch a font point is one image point, as in the drawing the sizes come from.
constexpr int kDotsPerMeterAt72Dpi = 2835;

}  // namespace

QImage makeMenuBarTemplateIcon(int size, qreal devicePixelRatio) {
  if (size <= 0 || !(devicePixelRatio > 0)) return {};
  const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
  image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
  image.setDevicePixelRatio(devicePixelRatio);

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF bounds(0, 0, size, size);
  // The inset and the lift stay half a point at every size; the radius and the letter scale.
  const qreal radius = 0.22 * size;
  QPainterPath square;
  square.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(square, Qt::black);

  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPointSizeF(0.52 * size);
  font.setHintingPreference(QFont::PreferNoHinting);
  painter.setFont(font);
  const QFontMetricsF metrics(font, &image);
  const QString letter = QStringLiteral("n");
  const qreal width = metrics.horizontalAdvance(letter);
  const qreal height = metrics.height();
  const qreal top = (size - height) * 0.5 - 0.5;
  painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  painter.setPen(Qt::black);
  painter.drawText(QPointF((size - width) * 0.5, top + metrics.ascent()), letter);
  return image;
}

}  // namespace norvane
