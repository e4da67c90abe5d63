/*
 * Paints small named glyphs with QPainter at any size in a given colour. Each name maps to a
 * function in a table; paintPageSymbol finds it, wraps painter, target square and colour in a
 * Canvas, and runs it between save() and restore(). The drawings work in fractions of the square
 * and choose stroke or fill through outline() and filled(), so a glyph that mixes both has to
 * switch before each part.
 */
#include "host_app_ui/qt/page_symbols.h"

#include <QHash>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <functional>

namespace norvane {

namespace {

// Coordinates are fractions of the square; the pen is the outline weight the other glyphs use.
struct Canvas {
  QPainter& painter;
  QPointF origin;
  qreal side;
  QColor color;

  QPointF at(qreal x, qreal y) const { return origin + QPointF(x * side, y * side); }
  QRectF box(qreal x, qreal y, qreal w, qreal h) const {
    return QRectF(at(x, y), QSizeF(w * side, h * side));
  }
  // One eleventh of the side but at least 1, so small glyphs keep a visible line: side 22 gives 2,
  // side 8 gives 1 instead of about 0.73.
  qreal stroke() const { return std::max<qreal>(1.0, side / 11); }
  void outline() const {
    painter.setPen(QPen(color, stroke(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
  }
  // The pen is dropped because a stroke would add half its width around each filled shape.
  void filled() const {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
  }
  void line(qreal x1, qreal y1, qreal x2, qreal y2) const {
    painter.drawLine(at(x1, y1), at(x2, y2));
  }
  void dot(qreal x, qreal y, qreal r) const { painter.drawEllipse(at(x, y), r * side, r * side); }
  // A shield outline (the shield symbols' common body).
  QPainterPath shield() const {
    QPainterPath path;
    path.moveTo(at(0.5, 0.06));
    path.lineTo(at(0.86, 0.2));
    path.cubicTo(at(0.86, 0.6), at(0.7, 0.82), at(0.5, 0.94));
    path.cubicTo(at(0.3, 0.82), at(0.14, 0.6), at(0.14, 0.2));
    path.closeSubpath();
    return path;
  }
};

// A filled disc with a mark knocked out of it (drawn in the clear colour over the disc).
void discWithMark(const Canvas& c, const std::function<void()>& mark) {
  c.filled();
  c.painter.drawEllipse(c.box(0.04, 0.04, 0.92, 0.92));
  c.painter.save();
  // Clear mode makes the pixels transparent whatever the pen's colour; black only supplies full
  // coverage. It also wipes anything painted earlier beneath the mark, so the hole needs a target
  // with an alpha channel.
  c.painter.setCompositionMode(QPainter::CompositionMode_Clear);
  QPen pen(Qt::black, c.side * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  c.painter.setPen(pen);
  c.painter.setBrush(Qt::black);
  mark();
  c.painter.restore();
}

// Scales the tick about the square's middle, then moves it to centre, using the pen and brush
// already set. At scale 0.7 and centre (0.5, 0.5) the first point (0.28, 0.52) lands at (0.346,
// 0.514).
void checkmarkPath(const Canvas& c, qreal scale, QPointF centre) {
  auto p = [&](qreal x, qreal y) {
    return c.at(centre.x() + (x - 0.5) * scale, centre.y() + (y - 0.5) * scale);
  };
  QPainterPath tick;
  tick.moveTo(p(0.28, 0.52));
  tick.lineTo(p(0.44, 0.68));
  tick.lineTo(p(0.72, 0.34));
  c.painter.drawPath(tick);
}

using Drawing = std::function<void(const Canvas&)>;

// Built on the first call and kept for the life of the process.
const QHash<QString, Drawing>& drawings() {
  static const QHash<QString, Drawing> table{
      {"checkmark.circle.fill",
       [](const Canvas& c) {
         discWithMark(c, [&] {
           // discWithMark sets a solid brush, which would fill the open tick as a triangle.
           c.painter.setBrush(Qt::NoBrush);
           checkmarkPath(c, 1.0, {0.5, 0.5});
         });
       }},
      {"exclamationmark.circle.fill",
       [](const Canvas& c) {
         discWithMark(c, [&] {
           c.line(0.5, 0.26, 0.5, 0.56);
           // The knocked-out pen is 0.12 wide, so this dot clears a radius of 0.045 + 0.06 =
           // 0.105.
           c.dot(0.5, 0.73, 0.045);
         });
       }},
      {"info.circle",
       [](const Canvas& c) {
         c.outline();
         c.painter.drawEllipse(c.box(0.06, 0.06, 0.88, 0.88));
         c.line(0.5, 0.44, 0.5, 0.72);
         c.filled();
         c.dot(0.5, 0.29, 0.055);
       }},
      {"questionmark.circle",
       [](const Canvas& c) {
         c.outline();
         c.painter.drawEllipse(c.box(0.06, 0.06, 0.88, 0.88));
         QPainterPath hook;
         hook.moveTo(c.at(0.37, 0.38));
         hook.cubicTo(c.at(0.37, 0.2), c.at(0.65, 0.2), c.at(0.63, 0.38));
         hook.cubicTo(c.at(0.62, 0.5), c.at(0.5, 0.5), c.at(0.5, 0.6));
         c.painter.drawPath(hook);
         c.filled();
         c.dot(0.5, 0.74, 0.05);
       }},
      {"chevron.right",
       [](const Canvas& c) {
         c.outline();
         c.line(0.36, 0.16, 0.68, 0.5);
         c.line(0.68, 0.5, 0.36, 0.84);
       }},
      {"checkmark.shield",
       [](const Canvas& c) {
         c.outline();
         c.painter.drawPath(c.shield());
         checkmarkPath(c, 0.7, {0.5, 0.5});
       }},
      {"lock.shield",
       [](const Canvas& c) {
         c.outline();
         c.painter.drawPath(c.shield());
         c.filled();
         c.painter.drawRoundedRect(c.box(0.36, 0.46, 0.28, 0.22), c.side * 0.03, c.side * 0.03);
         // filled() removed the pen, so it has to come back before the arc can be stroked.
         c.outline();
         // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
         // this is the upper half of the box. Its ends sit at y 0.45, just above the body's top
         // edge at 0.46.
         c.painter.drawArc(c.box(0.4, 0.3, 0.2, 0.3), 0, 180 * 16);
       }},
      {"checkmark.seal",
       [](const Canvas& c) {
         c.outline();
         QPolygonF star;
         for (int i = 0; i < 24; ++i) {
           // The 24 points, 15 degrees apart, alternate between radius 0.46 and 0.39, which gives
           // twelve shallow tips.
           const qreal angle = i * M_PI / 12;
           const qreal r = (i % 2 == 0) ? 0.46 : 0.39;
           star << c.at(0.5 + r * std::cos(angle), 0.5 + r * std::sin(angle));
         }
         c.painter.drawPolygon(star);
         checkmarkPath(c, 0.75, {0.5, 0.5});
       }},
      {"ladybug",
       [](const Canvas& c) {
         c.outline();
         c.painter.drawEllipse(c.box(0.2, 0.28, 0.6, 0.64));
         c.painter.drawArc(c.box(0.34, 0.1, 0.32, 0.3), 0, 180 * 16);
         c.line(0.5, 0.28, 0.5, 0.92);
         c.filled();
         c.dot(0.36, 0.52, 0.05);
         c.dot(0.64, 0.52, 0.05);
         c.dot(0.38, 0.74, 0.045);
         c.dot(0.62, 0.74, 0.045);
       }},
      {"sparkles",
       [](const Canvas& c) {
         c.filled();
         // Each side curves towards the centre, its control point, so the four tips stay sharp and
         // the waist narrow.
         auto spark = [&](qreal x, qreal y, qreal r) {
           QPainterPath s;
           s.moveTo(c.at(x, y - r));
           s.quadTo(c.at(x, y), c.at(x + r, y));
           s.quadTo(c.at(x, y), c.at(x, y + r));
           s.quadTo(c.at(x, y), c.at(x - r, y));
           s.quadTo(c.at(x, y), c.at(x, y - r));
           c.painter.drawPath(s);
         };
         spark(0.42, 0.56, 0.36);
         spark(0.78, 0.22, 0.18);
       }},
      {"terminal",
       [](const Canvas& c) {
         c.outline();
         c.painter.drawRoundedRect(c.box(0.08, 0.16, 0.84, 0.68), c.side * 0.1, c.side * 0.1);
         c.line(0.26, 0.38, 0.4, 0.5);
         c.line(0.4, 0.5, 0.26, 0.62);
         c.line(0.48, 0.64, 0.7, 0.64);
       }},
      {"square.grid.2x2",
       [](const Canvas& c) {
         c.outline();
         for (qreal x : {0.1, 0.56})
           for (qreal y : {0.1, 0.56})
             c.painter.drawRoundedRect(c.box(x, y, 0.34, 0.34), c.side * 0.07, c.side * 0.07);
       }},
      {"doc.text",
       [](const Canvas& c) {
         c.outline();
         QPainterPath page;
         page.moveTo(c.at(0.2, 0.06));
         page.lineTo(c.at(0.6, 0.06));
         page.lineTo(c.at(0.8, 0.26));
         page.lineTo(c.at(0.8, 0.94));
         page.lineTo(c.at(0.2, 0.94));
         page.closeSubpath();
         c.painter.drawPath(page);
         for (qreal y : {0.42, 0.58, 0.74}) c.line(0.33, y, 0.67, y);
       }},
      {"globe",
       [](const Canvas& c) {
         c.outline();
         c.painter.drawEllipse(c.box(0.06, 0.06, 0.88, 0.88));
         c.painter.drawEllipse(c.box(0.3, 0.06, 0.4, 0.88));
         c.line(0.06, 0.5, 0.94, 0.5);
       }},
      {"eye",
       [](const Canvas& c) {
         c.outline();
         QPainterPath lid;
         lid.moveTo(c.at(0.04, 0.5));
         // A quadratic curve gets only halfway to its control point here, so the lids peak at y
         // 0.26 and 0.74, not at 0.02 and 0.98.
         lid.quadTo(c.at(0.5, 0.02), c.at(0.96, 0.5));
         lid.quadTo(c.at(0.5, 0.98), c.at(0.04, 0.5));
         c.painter.drawPath(lid);
         c.filled();
         c.dot(0.5, 0.5, 0.14);
       }},
      {"cursorarrow",
       [](const Canvas& c) {
         c.filled();
         QPolygonF arrow;
         arrow << c.at(0.24, 0.06) << c.at(0.24, 0.8) << c.at(0.42, 0.63) << c.at(0.56, 0.92)
               << c.at(0.66, 0.87) << c.at(0.52, 0.59) << c.at(0.76, 0.57);
         c.painter.drawPolygon(arrow);
       }},
      {"arrow.clockwise",
       [](const Canvas& c) {
         c.outline();
         // Starts at 100 degrees, just left of the top, and sweeps 290 anticlockwise to 30
         // degrees, leaving a 70 degree gap at the upper right for the arrowhead.
         c.painter.drawArc(c.box(0.14, 0.14, 0.72, 0.72), 100 * 16, 290 * 16);
         c.filled();
         QPolygonF head;
         head << c.at(0.5, 0.02) << c.at(0.5, 0.28) << c.at(0.7, 0.15);
         c.painter.drawPolygon(head);
       }},
      {"stop.fill",
       [](const Canvas& c) {
         c.filled();
         c.painter.drawRoundedRect(c.box(0.16, 0.16, 0.68, 0.68), c.side * 0.1, c.side * 0.1);
       }},
      {"gearshape",
       [](const Canvas& c) {
         c.filled();
         QPainterPath gear;
         for (int i = 0; i < 8; ++i) {
           QPainterPath tooth;
           tooth.addRect(c.box(0.42, 0.04, 0.16, 0.2));
           // Turns the tooth about the square's centre. The calls apply to points in reverse
           // order: centre to the origin, rotate by i times 45 degrees, then back.
           QTransform turn;
           turn.translate(c.at(0.5, 0.5).x(), c.at(0.5, 0.5).y());
           turn.rotate(i * 45);
           turn.translate(-c.at(0.5, 0.5).x(), -c.at(0.5, 0.5).y());
           gear.addPath(turn.map(tooth));
         }
         gear.addEllipse(c.box(0.16, 0.16, 0.68, 0.68));
         QPainterPath hole;
         hole.addEllipse(c.box(0.36, 0.36, 0.28, 0.28));
         // The hole is cut out of the path, not painted over, so the background shows through.
         c.painter.drawPath(gear.simplified().subtracted(hole));
       }},
  };
  return table;
}

}  // namespace

bool paintPageSymbol(QPainter& painter, const QString& name, QPointF origin, qreal side,
                     const QColor& color) {
  const auto found = drawings().find(name);
  // Names match exactly, including case; an unknown one returns before the painter is touched.
  if (found == drawings().end()) return false;
  // The drawings change pen and brush freely, so the caller's settings are restored afterwards.
  painter.save();
  found.value()(Canvas{painter, origin, side, color});
  painter.restore();
  return true;
}

}  // namespace norvane
