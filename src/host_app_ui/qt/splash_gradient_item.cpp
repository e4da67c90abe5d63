/*
 * Paints a radial or linear gradient over the whole item. A change of any property connected in
 * the constructor schedules a repaint, and paint() builds the gradient anew from the current
 * values.
 */
#include "splash_gradient_item.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace norvane {

SplashGradientItem::SplashGradientItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  for (auto changed : {&SplashGradientItem::stopsChanged, &SplashGradientItem::radialChanged,
                       &SplashGradientItem::centerChanged, &SplashGradientItem::radiusChanged,
                       &SplashGradientItem::startChanged, &SplashGradientItem::endChanged})
    connect(this, changed, this, [this] { update(); });
}

void SplashGradientItem::paint(QPainter* painter) {
  if (stops_.isEmpty()) return;
  QGradientStops stops;
  const qsizetype last = stops_.size() - 1;
  // Spreads the colours evenly: three of them land at 0, 0.5 and 1. A single colour goes to 0,
  // which avoids dividing zero by zero, and fills the item evenly.
  for (qsizetype i = 0; i <= last; ++i)
    stops.append({last == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(last),
                  stops_[i].value<QColor>()});
  QGradient gradient = radial_ ? QGradient(QRadialGradient(center_, radius_))
                               : QGradient(QLinearGradient(start_, end_));
  gradient.setStops(stops);
  painter->fillRect(QRectF(0, 0, width(), height()), gradient);
}

}  // namespace norvane
