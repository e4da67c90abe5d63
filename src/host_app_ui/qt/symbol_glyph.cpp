#include "host_app_ui/qt/symbol_glyph.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace norvane {

SymbolGlyph::SymbolGlyph(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(12, 12);
}

void SymbolGlyph::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  emit nameChanged();
  update();
}

void SymbolGlyph::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  emit colorChanged();
  update();
}

QString SymbolGlyph::themeIconName(const QString& symbol) {
  static const QHash<QString, QString> names{
      {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
      {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop")},
      {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
      {QStringLiteral("power"), QStringLiteral("system-shutdown")},
      {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
      {QStringLiteral("trash"), QStringLiteral("edit-delete")},
  };
  return names.value(symbol, symbol);
}

void SymbolGlyph::paint(QPainter* painter) {
  const qreal side = std::min(width(), height());
  if (side <= 0 || name_.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  // A square of `side`, centred; coordinates below are fractions of it.
  const QPointF origin((width() - side) / 2, (height() - side) / 2);
  auto at = [&](qreal x, qreal y) { return origin + QPointF(x * side, y * side); };
  auto box = [&](qreal x, qreal y, qreal w, qreal h) {
    return QRectF(at(x, y), QSizeF(w * side, h * side));
  };
  QPen pen(color_, std::max<qreal>(1.0, side / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  const qreal corner = side * 0.12;

  if (name_ == QLatin1String("doc.on.doc")) {
    // The back sheet shows only where the front one does not cover it.
    QPainterPath back;
    back.addRoundedRect(box(0.12, 0.08, 0.52, 0.62), corner, corner);
    QPainterPath front;
    front.addRoundedRect(box(0.36, 0.30, 0.52, 0.62), corner, corner);
    painter->save();
    QPainterPath clip;
    clip.addRect(QRectF(origin, QSizeF(side, side)));
    painter->setClipPath(clip.subtracted(front));
    painter->drawPath(back);
    painter->restore();
    painter->drawPath(front);
  } else if (name_ == QLatin1String("checkmark")) {
    QPainterPath tick;
    tick.moveTo(at(0.16, 0.54));
    tick.lineTo(at(0.40, 0.78));
    tick.lineTo(at(0.84, 0.24));
    painter->drawPath(tick);
  } else if (name_ == QLatin1String("arrow.up.right.square")) {
    painter->drawRoundedRect(box(0.1, 0.1, 0.8, 0.8), corner * 1.5, corner * 1.5);
    painter->drawLine(at(0.34, 0.66), at(0.66, 0.34));
    painter->drawLine(at(0.42, 0.34), at(0.66, 0.34));
    painter->drawLine(at(0.66, 0.34), at(0.66, 0.58));
  } else if (name_ == QLatin1String("xmark")) {
    painter->drawLine(at(0.22, 0.22), at(0.78, 0.78));
    painter->drawLine(at(0.78, 0.22), at(0.22, 0.78));
  } else {
    const QIcon icon = QIcon::fromTheme(themeIconName(name_));
    if (!icon.isNull()) icon.paint(painter, box(0, 0, 1, 1).toAlignedRect());
  }
}

}  // namespace norvane
