#include "host_app_ui/qt/symbol_glyph.h"

#include "host_app_ui/qt/page_symbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace norvane {

namespace {

// The root view's toolbar symbols, in the current pen, inside the square of `side` at `origin`;
// false for any other name.
bool drawToolbarSymbol(QPainter* painter, const QString& name, QPointF origin, qreal side) {
  auto at = [&](qreal x, qreal y) { return origin + QPointF(x * side, y * side); };
  auto box = [&](qreal x, qreal y, qreal w, qreal h) {
    return QRectF(at(x, y), QSizeF(w * side, h * side));
  };
  if (name == QLatin1String("moon")) {
    // A crescent: a disc with a smaller disc, shifted up and right, taken away.
    QPainterPath disc;
    disc.addEllipse(box(0.14, 0.14, 0.72, 0.72));
    QPainterPath bite;
    bite.addEllipse(box(0.36, 0.02, 0.62, 0.62));
    painter->drawPath(disc.subtracted(bite));
  } else if (name == QLatin1String("sun.max")) {
    painter->drawEllipse(box(0.32, 0.32, 0.36, 0.36));
    for (int ray = 0; ray < 8; ++ray) {
      const qreal angle = ray * M_PI / 4;
      const QPointF direction(std::cos(angle), std::sin(angle));
      painter->drawLine(at(0.5, 0.5) + direction * 0.31 * side,
                        at(0.5, 0.5) + direction * 0.45 * side);
    }
  } else if (name == QLatin1String("gearshape")) {
    // Drawn rather than taken from the icon theme, to match the toolbar's other symbols.
    painter->drawEllipse(box(0.2, 0.2, 0.6, 0.6));
    painter->drawEllipse(box(0.4, 0.4, 0.2, 0.2));
    for (int tooth = 0; tooth < 8; ++tooth) {
      const qreal angle = tooth * M_PI / 4 + M_PI / 8;
      const QPointF direction(std::cos(angle), std::sin(angle));
      painter->drawLine(at(0.5, 0.5) + direction * 0.3 * side,
                        at(0.5, 0.5) + direction * 0.44 * side);
    }
  } else if (name == QLatin1String("square.grid.2x2")) {
    const qreal corner = side * 0.06;
    for (qreal x : {0.12, 0.56})
      for (qreal y : {0.12, 0.56}) painter->drawRoundedRect(box(x, y, 0.32, 0.32), corner, corner);
  } else if (name == QLatin1String("questionmark.circle")) {
    painter->drawEllipse(box(0.06, 0.06, 0.88, 0.88));
    QPainterPath hook;
    hook.moveTo(at(0.36, 0.38));
    hook.cubicTo(at(0.36, 0.22), at(0.64, 0.22), at(0.64, 0.38));
    hook.cubicTo(at(0.64, 0.50), at(0.5, 0.48), at(0.5, 0.60));
    painter->drawPath(hook);
    painter->drawPoint(at(0.5, 0.74));
  } else {
    return false;
  }
  return true;
}

}  // namespace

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

// The symbols of the paired-devices and diagnostics pages, in the pen already set; false for a
// name it does not know.
bool SymbolGlyph::paintPageSymbol(QPainter* painter, const QString& name, QPointF origin,
                                  qreal side) {
  auto at = [&](qreal x, qreal y) { return origin + QPointF(x * side, y * side); };
  auto box = [&](qreal x, qreal y, qreal w, qreal h) {
    return QRectF(at(x, y), QSizeF(w * side, h * side));
  };
  auto shield = [&] {
    QPainterPath path;
    path.moveTo(at(0.5, 0.08));
    path.lineTo(at(0.86, 0.2));
    path.cubicTo(at(0.86, 0.58), at(0.72, 0.8), at(0.5, 0.94));
    path.cubicTo(at(0.28, 0.8), at(0.14, 0.58), at(0.14, 0.2));
    path.closeSubpath();
    painter->drawPath(path);
  };
  const qreal corner = side * 0.12;
  if (name == QLatin1String("checkmark.shield") || name == QLatin1String("checkmark.circle")) {
    if (name.endsWith(QLatin1String("shield")))
      shield();
    else
      painter->drawEllipse(box(0.08, 0.08, 0.84, 0.84));
    QPainterPath tick;
    tick.moveTo(at(0.34, 0.5));
    tick.lineTo(at(0.46, 0.62));
    tick.lineTo(at(0.66, 0.38));
    painter->drawPath(tick);
  } else if (name == QLatin1String("xmark.shield") || name == QLatin1String("xmark.circle")) {
    if (name.endsWith(QLatin1String("shield")))
      shield();
    else
      painter->drawEllipse(box(0.08, 0.08, 0.84, 0.84));
    painter->drawLine(at(0.38, 0.38), at(0.62, 0.62));
    painter->drawLine(at(0.62, 0.38), at(0.38, 0.62));
  } else if (name == QLatin1String("rectangle.dashed")) {
    QPen dashed = painter->pen();
    dashed.setStyle(Qt::DashLine);
    painter->setPen(dashed);
    painter->drawRoundedRect(box(0.08, 0.2, 0.84, 0.6), corner, corner);
  } else if (name == QLatin1String("cpu")) {
    painter->drawRoundedRect(box(0.24, 0.24, 0.52, 0.52), corner, corner);
    painter->drawRect(box(0.4, 0.4, 0.2, 0.2));
    for (const qreal t : {0.36, 0.5, 0.64}) {
      painter->drawLine(at(t, 0.06), at(t, 0.24));
      painter->drawLine(at(t, 0.76), at(t, 0.94));
      painter->drawLine(at(0.06, t), at(0.24, t));
      painter->drawLine(at(0.76, t), at(0.94, t));
    }
  } else if (name == QLatin1String("network")) {
    painter->drawEllipse(box(0.08, 0.08, 0.84, 0.84));
    painter->drawEllipse(box(0.3, 0.08, 0.4, 0.84));
    painter->drawLine(at(0.08, 0.5), at(0.92, 0.5));
  } else if (name == QLatin1String("list.bullet.rectangle")) {
    painter->drawRoundedRect(box(0.06, 0.14, 0.88, 0.72), corner, corner);
    for (const qreal y : {0.36, 0.5, 0.64}) {
      painter->drawPoint(at(0.24, y));
      painter->drawLine(at(0.36, y), at(0.76, y));
    }
  } else if (name == QLatin1String("square.and.arrow.up")) {
    QPainterPath tray;
    tray.moveTo(at(0.34, 0.4));
    tray.lineTo(at(0.18, 0.4));
    tray.lineTo(at(0.18, 0.92));
    tray.lineTo(at(0.82, 0.92));
    tray.lineTo(at(0.82, 0.4));
    tray.lineTo(at(0.66, 0.4));
    painter->drawPath(tray);
    painter->drawLine(at(0.5, 0.08), at(0.5, 0.62));
    painter->drawLine(at(0.34, 0.24), at(0.5, 0.08));
    painter->drawLine(at(0.66, 0.24), at(0.5, 0.08));
  } else if (name == QLatin1String("person.crop.circle.badge.plus")) {
    painter->drawEllipse(box(0.04, 0.1, 0.76, 0.76));
    painter->drawEllipse(box(0.31, 0.24, 0.22, 0.22));
    painter->drawArc(box(0.2, 0.52, 0.44, 0.4), 30 * 16, 120 * 16);
    painter->drawLine(at(0.8, 0.62), at(0.8, 0.94));
    painter->drawLine(at(0.64, 0.78), at(0.96, 0.78));
  } else if (name == QLatin1String("arrow.clockwise")) {
    // Drawn rather than taken from the icon theme: a toolbar button is nothing without it.
    painter->drawArc(box(0.14, 0.14, 0.72, 0.72), 60 * 16, 300 * 16);
    painter->drawLine(at(0.68, 0.18), at(0.72, 0.36));
    painter->drawLine(at(0.68, 0.18), at(0.52, 0.24));
  } else {
    return false;
  }
  return true;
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
  if (drawToolbarSymbol(painter, name_, origin, side)) return;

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
  } else if (paintPageSymbol(painter, name_, origin, side)) {
  } else if (!norvane::paintPageSymbol(*painter, name_, origin, side, color_)) {
    const QIcon icon = QIcon::fromTheme(themeIconName(name_));
    if (!icon.isNull()) icon.paint(painter, box(0, 0, 1, 1).toAlignedRect());
  }
}

}  // namespace norvane
