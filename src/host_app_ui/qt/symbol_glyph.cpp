/*
 * Draws small named symbols as vector paths in one colour. paint() fits a centred square into the
 * item, sets the pen and brush that the drawings rely on, looks the name up in the table of
 * drawings() and calls the function found there. Each drawing builds its paths through Canvas,
 * which turns fractions of the square into item coordinates, then strokes or fills them. Marks on
 * filled shapes are cut out as holes, so the background shows through and no second colour is
 * needed.
 */
#include "host_app_ui/qt/symbol_glyph.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvane {

namespace {

// A square of `side` centred in the item; drawings give coordinates as fractions of it, so every
// symbol keeps its shape at 12 px as at 20 px.
struct Canvas {
  QPainter* p;
  QPointF origin;
  qreal side;
  QColor color;

  QPointF at(qreal x, qreal y) const { return origin + QPointF(x * side, y * side); }
  QRectF box(qreal x, qreal y, qreal w, qreal h) const {
    return QRectF(at(x, y), QSizeF(w * side, h * side));
  }
  qreal corner() const { return side * 0.12; }
  // Never thinner than 1: a side of 22 gives 2, while a side of 8 would give 0.73 and is raised to
  // 1.
  qreal lineWidth() const { return std::max<qreal>(1.0, side / 11); }
  QPainterPath circle(qreal cx, qreal cy, qreal r) const {
    QPainterPath path;
    path.addEllipse(at(cx, cy), r * side, r * side);
    return path;
  }
  // Joins the points, given as fractions, into an open path; a caller that needs a closed outline
  // calls closeSubpath() itself.
  QPainterPath line(std::initializer_list<QPointF> points) const {
    QPainterPath path;
    bool first = true;
    for (const QPointF& u : points) {
      first ? path.moveTo(at(u.x(), u.y())) : path.lineTo(at(u.x(), u.y()));
      first = false;
    }
    return path;
  }
  // The area a stroke of `path` covers, for cutting marks out of filled shapes.
  QPainterPath outline(const QPainterPath& path) const {
    QPainterPathStroker stroker;
    // A cut is wider than a drawn line, so that a mark stays readable as a hole: at a side of 22 a
    // line is 2 wide and a cut 2.8.
    stroker.setWidth(lineWidth() * 1.4);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
  }
  // Takes `color` directly and draws no outline, unlike stroke(), which uses whatever pen and
  // brush the painter has at that moment.
  void fill(const QPainterPath& path) const { p->fillPath(path, color); }
  void stroke(const QPainterPath& path) const { p->drawPath(path); }
};

using Drawing = void (*)(const Canvas&);

// Goes down the right side to the point at the bottom and back up the left, mirrored about x =
// 0.5. It only returns the path, so the caller adds its own mark.
QPainterPath shield(const Canvas& c) {
  QPainterPath path;
  path.moveTo(c.at(0.5, 0.08));
  path.lineTo(c.at(0.84, 0.2));
  path.cubicTo(c.at(0.84, 0.58), c.at(0.7, 0.8), c.at(0.5, 0.92));
  path.cubicTo(c.at(0.3, 0.8), c.at(0.16, 0.58), c.at(0.16, 0.2));
  path.closeSubpath();
  return path;
}

// `s` is the tick's width, and its height is 0.7 of that. Around (0.5, 0.5) with s = 0.4 it runs
// from (0.3, 0.5) down to (0.44, 0.64) and up to (0.7, 0.36).
QPainterPath tick(const Canvas& c, qreal cx, qreal cy, qreal s) {
  return c.line(
      {{cx - 0.5 * s, cy}, {cx - 0.15 * s, cy + 0.35 * s}, {cx + 0.5 * s, cy - 0.35 * s}});
}

// Two separate diagonals of a square with side `s`: 0.56 around 0.5 spans 0.22 to 0.78.
QPainterPath cross(const Canvas& c, qreal cx, qreal cy, qreal s) {
  QPainterPath path = c.line({{cx - s / 2, cy - s / 2}, {cx + s / 2, cy + s / 2}});
  path.addPath(c.line({{cx + s / 2, cy - s / 2}, {cx - s / 2, cy + s / 2}}));
  return path;
}

// An exclamation mark's bar from y0 to y1 and its dot at yDot.
QPainterPath exclamation(const Canvas& c, qreal cx, qreal y0, qreal y1, qreal yDot) {
  QPainterPath path = c.line({{cx, y0}, {cx, y1}});
  // The dot is a line of almost no length, which the round caps of the pen, or of outline(), widen
  // into a disc. With flat caps it would all but vanish.
  path.addPath(c.line({{cx, yDot}, {cx, yDot + 0.001}}));
  return path;
}

QPainterPath question(const Canvas& c, qreal cx, qreal cy, qreal s) {
  QPainterPath path;
  // Qt measures these angles in degrees anticlockwise from three o'clock. The hook starts at 160,
  // on the left, and sweeps 230 clockwise over the top to -70, just right of the bottom, from
  // where the line leads into the stem.
  path.arcMoveTo(c.box(cx - 0.25 * s, cy - 0.5 * s, 0.5 * s, 0.5 * s), 160);
  path.arcTo(c.box(cx - 0.25 * s, cy - 0.5 * s, 0.5 * s, 0.5 * s), 160, -230);
  path.lineTo(c.at(cx, cy + 0.12 * s));
  path.addPath(c.line({{cx, cy + 0.4 * s}, {cx, cy + 0.4 * s + 0.001}}));
  return path;
}

// A head and shoulders inside a circle, as the person badges draw it.
void personInCircle(const Canvas& c) {
  // The figure sits up and left of the middle, which leaves the lower right corner to the badge
  // that the callers draw over it.
  QPainterPath ring = c.circle(0.44, 0.46, 0.36);
  QPainterPath body = c.circle(0.44, 0.37, 0.12);
  QPainterPath shoulders;
  shoulders.moveTo(c.at(0.2, 0.72));
  shoulders.cubicTo(c.at(0.28, 0.54), c.at(0.6, 0.54), c.at(0.68, 0.72));
  body.addPath(shoulders);
  c.stroke(ring);
  c.stroke(body);
}

// Two outlined sheets, the back one showing only where the front one does not cover it.
void overlappingSheets(const Canvas& c, const QRectF& backBox, const QRectF& frontBox) {
  QPainterPath back;
  back.addRoundedRect(backBox, c.corner(), c.corner());
  QPainterPath front;
  front.addRoundedRect(frontBox, c.corner(), c.corner());
  c.p->save();
  QPainterPath clip;
  clip.addRect(c.box(0, 0, 1, 1));
  // Everything inside the front sheet is clipped away while the back one is drawn. The clip must
  // be gone before the front is stroked, or the inner half of its outline would be lost too.
  c.p->setClipPath(clip.subtracted(front));
  c.stroke(back);
  c.p->restore();
  c.stroke(front);
}

void docOnDoc(const Canvas& c) {
  // Both sheets have the same size; the front one is shifted by 0.24 to the right and 0.22 down.
  overlappingSheets(c, c.box(0.12, 0.08, 0.52, 0.62), c.box(0.36, 0.30, 0.52, 0.62));
}

void rectangleOnRectangle(const Canvas& c) {
  overlappingSheets(c, c.box(0.08, 0.16, 0.62, 0.46), c.box(0.3, 0.38, 0.62, 0.46));
}

void checkmark(const Canvas& c) {
  c.stroke(c.line({{0.16, 0.54}, {0.40, 0.78}, {0.84, 0.24}}));
}

void arrowUpRightSquare(const Canvas& c) {
  // Drawn straight with the painter, so it depends on the pen and the empty brush that paint()
  // set; a brush would fill the square.
  c.p->drawRoundedRect(c.box(0.1, 0.1, 0.8, 0.8), c.corner() * 1.5, c.corner() * 1.5);
  c.stroke(c.line({{0.34, 0.66}, {0.66, 0.34}}));
  c.stroke(c.line({{0.42, 0.34}, {0.66, 0.34}, {0.66, 0.58}}));
}

void xmark(const Canvas& c) {
  c.stroke(cross(c, 0.5, 0.5, 0.56));
}

void arrowClockwise(const Canvas& c) {
  QPainterPath arc;
  arc.arcMoveTo(c.box(0.16, 0.16, 0.68, 0.68), 80);
  // Runs 300 degrees anticlockwise from 80 to 20, leaving a gap of 60 at the upper right. Its
  // start lies at about (0.56, 0.165), where the arrowhead has its tip.
  arc.arcTo(c.box(0.16, 0.16, 0.68, 0.68), 80, 300);
  c.stroke(arc);
  // The head at the arc's start, pointing along it (clockwise).
  c.stroke(c.line({{0.42, 0.04}, {0.56, 0.17}, {0.42, 0.3}}));
}

void expandArrows(const Canvas& c) {
  c.stroke(c.line({{0.2, 0.2}, {0.8, 0.8}}));
  c.stroke(c.line({{0.2, 0.46}, {0.2, 0.2}, {0.46, 0.2}}));
  c.stroke(c.line({{0.54, 0.8}, {0.8, 0.8}, {0.8, 0.54}}));
}

void checkmarkCircle(const Canvas& c) {
  c.stroke(c.circle(0.5, 0.5, 0.4));
  c.stroke(tick(c, 0.5, 0.5, 0.4));
}

void checkmarkCircleFill(const Canvas& c) {
  // The tick is subtracted from the disc as an area, which is why it goes through outline() first:
  // a bare line encloses no such band.
  c.fill(c.circle(0.5, 0.5, 0.42).subtracted(c.outline(tick(c, 0.5, 0.5, 0.4))));
}

void checkmarkSeal(const Canvas& c) {
  QPainterPath seal;
  constexpr int kPoints = 12;
  // The count runs to 24 inclusive: the last point falls on the first, at the same even radius,
  // and so closes the outline without closeSubpath(). Even steps lie on the outer radius and odd
  // ones on the inner, giving 12 tips 30 degrees apart.
  for (int i = 0; i <= 2 * kPoints; ++i) {
    const qreal angle = i * std::numbers::pi / kPoints;
    const qreal r = i % 2 == 0 ? 0.42 : 0.35;
    const QPointF u(0.5 + r * std::cos(angle), 0.5 + r * std::sin(angle));
    i == 0 ? seal.moveTo(c.at(u.x(), u.y())) : seal.lineTo(c.at(u.x(), u.y()));
  }
  c.stroke(seal);
  c.stroke(tick(c, 0.5, 0.5, 0.34));
}

void checkmarkShield(const Canvas& c) {
  c.stroke(shield(c));
  c.stroke(tick(c, 0.5, 0.48, 0.32));
}

void chevronRight(const Canvas& c) {
  c.stroke(c.line({{0.36, 0.18}, {0.66, 0.5}, {0.36, 0.82}}));
}

void docText(const Canvas& c) {
  c.p->drawRoundedRect(c.box(0.2, 0.08, 0.6, 0.84), c.corner(), c.corner());
  for (qreal y : {0.32, 0.5, 0.68}) c.stroke(c.line({{0.34, y}, {0.66, y}}));
}

void exclamationCircleFill(const Canvas& c) {
  c.fill(c.circle(0.5, 0.5, 0.42).subtracted(c.outline(exclamation(c, 0.5, 0.28, 0.54, 0.72))));
}

void exclamationTriangleFill(const Canvas& c) {
  QPainterPath triangle = c.line({{0.5, 0.1}, {0.92, 0.86}, {0.08, 0.86}});
  // Closed before it is stroked, so that the first corner gets a round join like the other two
  // instead of two loose ends.
  triangle.closeSubpath();
  QPainterPathStroker round;
  round.setWidth(c.lineWidth());
  round.setJoinStyle(Qt::RoundJoin);
  // Adding the stroke's area rounds the corners and grows the triangle by half a line width, 1 at
  // a side of 22. simplified() merges the overlapping parts into one outline before the mark is
  // cut out.
  triangle = triangle.united(round.createStroke(triangle)).simplified();
  c.fill(triangle.subtracted(c.outline(exclamation(c, 0.5, 0.38, 0.6, 0.75))));
}

void eye(const Canvas& c) {
  QPainterPath almond;
  almond.moveTo(c.at(0.06, 0.5));
  // The curve only reaches halfway to its control point: with the control at y = 0.08 the upper
  // lid peaks at 0.29, and the lower one mirrors it at 0.71.
  almond.quadTo(c.at(0.5, 0.08), c.at(0.94, 0.5));
  almond.quadTo(c.at(0.5, 0.92), c.at(0.06, 0.5));
  c.stroke(almond);
  c.fill(c.circle(0.5, 0.5, 0.13));
}

void gearshape(const Canvas& c) {
  QPainterPath gear;
  constexpr int kTeeth = 8;
  for (int i = 0; i < 4 * kTeeth; ++i) {
    const qreal angle = i * std::numbers::pi / (2 * kTeeth);
    // Four points make one tooth: steps 0 and 1 span its outer face, 2 and 3 the gap after it, and
    // the lines between them are the flanks. Eight teeth take 32 points, 11.25 degrees apart.
    const qreal r = (i % 4 == 0 || i % 4 == 1) ? 0.44 : 0.34;
    const QPointF u(0.5 + r * std::cos(angle), 0.5 + r * std::sin(angle));
    i == 0 ? gear.moveTo(c.at(u.x(), u.y())) : gear.lineTo(c.at(u.x(), u.y()));
  }
  gear.closeSubpath();
  c.stroke(gear);
  c.stroke(c.circle(0.5, 0.5, 0.13));
}

void globe(const Canvas& c) {
  c.stroke(c.circle(0.5, 0.5, 0.4));
  c.p->drawEllipse(c.box(0.33, 0.1, 0.34, 0.8));
  c.stroke(c.line({{0.1, 0.5}, {0.9, 0.5}}));
  // At this height the circle is 0.154 to 0.846 wide, so the line stops just inside it.
  c.stroke(c.line({{0.18, 0.3}, {0.82, 0.3}}));
  c.stroke(c.line({{0.18, 0.7}, {0.82, 0.7}}));
}

void handTap(const Canvas& c) {
  // A raised index finger on a fist, with two tap arcs over the fingertip.
  QPainterPath finger;
  // The corner radius is half the finger's width of 0.14, which makes its tip a full half circle.
  finger.addRoundedRect(c.box(0.3, 0.44, 0.14, 0.32), 0.07 * c.side, 0.07 * c.side);
  QPainterPath fist;
  fist.addRoundedRect(c.box(0.3, 0.62, 0.46, 0.3), c.corner() * 1.2, c.corner() * 1.2);
  // Finger and fist overlap between y = 0.62 and 0.76; uniting them first keeps their inner edges
  // from being drawn.
  c.stroke(finger.united(fist).simplified());
  for (qreal r : {0.15, 0.28}) {
    QPainterPath arc;
    // Both arcs are centred on the middle of the finger's top edge, (0.37, 0.44), and span 40 to
    // 140 degrees, evenly to both sides of straight up.
    const QRectF around = c.box(0.37 - r, 0.44 - r, 2 * r, 2 * r);
    arc.arcMoveTo(around, 40);
    arc.arcTo(around, 40, 100);
    c.stroke(arc);
  }
}

void infoCircle(const Canvas& c) {
  c.stroke(c.circle(0.5, 0.5, 0.4));
  // An exclamation mark turned over: the bar runs from 0.72 up to 0.46 and the dot lies above it
  // at 0.3, which reads as an "i".
  c.stroke(exclamation(c, 0.5, 0.72, 0.46, 0.3));
}

void ladybug(const Canvas& c) {
  c.stroke(c.circle(0.5, 0.58, 0.3));
  c.stroke(c.circle(0.5, 0.2, 0.1));
  // The wing line covers the body's full height, 0.58 - 0.3 to 0.58 + 0.3.
  c.stroke(c.line({{0.5, 0.28}, {0.5, 0.88}}));
  for (const QPointF& spot :
       {QPointF(0.38, 0.5), QPointF(0.62, 0.5), QPointF(0.4, 0.7), QPointF(0.6, 0.7)})
    c.fill(c.circle(spot.x(), spot.y(), 0.045));
  c.stroke(c.line({{0.12, 0.46}, {0.22, 0.5}}));
  c.stroke(c.line({{0.88, 0.46}, {0.78, 0.5}}));
}

// A window: its outline, and the bar along its top filled, so that it reads as a window and not
// as an empty square at the size of a button's label.
void macwindow(const Canvas& c) {
  const QRectF frame = c.box(0.08, 0.16, 0.84, 0.68);
  c.p->drawRoundedRect(frame, c.corner(), c.corner());
  QPainterPath bar;
  bar.addRoundedRect(frame, c.corner(), c.corner());
  // Intersecting the rounded frame with a plain strip keeps the bar's upper corners round and its
  // lower edge straight, at y = 0.38.
  c.fill(bar.intersected([&] {
    QPainterPath top;
    top.addRect(c.box(0.08, 0.16, 0.84, 0.22));
    return top;
  }()));
}

void listBulletRectangle(const Canvas& c) {
  c.p->drawRoundedRect(c.box(0.08, 0.16, 0.84, 0.68), c.corner(), c.corner());
  for (qreal y : {0.36, 0.5, 0.64}) {
    c.fill(c.circle(0.26, y, 0.04));
    c.stroke(c.line({{0.38, y}, {0.74, y}}));
  }
}

void lockShield(const Canvas& c) {
  c.stroke(shield(c));
  c.p->drawRect(c.box(0.38, 0.46, 0.24, 0.2));
  QPainterPath shackle;
  shackle.arcMoveTo(c.box(0.42, 0.3, 0.16, 0.26), 180);
  // The upper half of an ellipse, clockwise from its left end to its right. Both ends lie at y =
  // 0.43, and the line's width bridges the 0.03 down to the lock's body.
  shackle.arcTo(c.box(0.42, 0.3, 0.16, 0.26), 180, -180);
  c.stroke(shackle);
}

void moon(const Canvas& c) {
  // Taking the second circle away as an area leaves a crescent, whose whole edge is then stroked.
  c.stroke(c.circle(0.46, 0.52, 0.36).subtracted(c.circle(0.68, 0.34, 0.3)));
}

void network(const Canvas& c) {
  // The connecting lines end at the edges of the boxes, 0.28 and 0.68, because the boxes are
  // hollow and would show a line running on inside them.
  c.stroke(c.line({{0.5, 0.28}, {0.5, 0.5}, {0.2, 0.5}, {0.2, 0.68}}));
  c.stroke(c.line({{0.5, 0.5}, {0.8, 0.5}, {0.8, 0.68}}));
  c.p->drawRect(c.box(0.38, 0.08, 0.24, 0.2));
  c.p->drawRect(c.box(0.08, 0.68, 0.24, 0.2));
  c.p->drawRect(c.box(0.68, 0.68, 0.24, 0.2));
}

void personBadgePlus(const Canvas& c) {
  personInCircle(c);
  c.fill(c.circle(0.76, 0.76, 0.2));
  c.p->save();
  // Clear mode erases the plus from the badge to full transparency, whatever the pen's colour.
  // save() and restore() keep this mode and the pen away from later drawing.
  c.p->setCompositionMode(QPainter::CompositionMode_Clear);
  c.p->setPen(QPen(Qt::black, c.lineWidth(), Qt::SolidLine, Qt::RoundCap));
  c.p->drawLine(c.at(0.76, 0.66), c.at(0.76, 0.86));
  c.p->drawLine(c.at(0.66, 0.76), c.at(0.86, 0.76));
  c.p->restore();
}

void personBadgeQuestion(const Canvas& c) {
  personInCircle(c);
  c.fill(c.circle(0.76, 0.76, 0.22).subtracted(c.outline(question(c, 0.76, 0.76, 0.3))));
}

void playFill(const Canvas& c) {
  QPainterPath triangle = c.line({{0.24, 0.12}, {0.86, 0.5}, {0.24, 0.88}});
  triangle.closeSubpath();
  c.fill(triangle);
}

void questionCircle(const Canvas& c) {
  c.stroke(c.circle(0.5, 0.5, 0.4));
  // With s = 0.5 around 0.52 the mark reaches from 0.27 at the top to its dot at 0.72.
  c.stroke(question(c, 0.5, 0.52, 0.5));
}

void rectangleDashed(const Canvas& c) {
  QPen pen = c.p->pen();
  // Dash lengths count in pen widths: at a side of 22 the pen is 2 wide, so dashes are 4 long and
  // gaps 3. Flat caps keep them so; round ones would reach half a width into the gap from both
  // ends and leave only a third of it.
  pen.setDashPattern({2.0, 1.5});
  pen.setCapStyle(Qt::FlatCap);
  c.p->save();
  c.p->setPen(pen);
  c.p->drawRoundedRect(c.box(0.1, 0.2, 0.8, 0.6), c.corner(), c.corner());
  c.p->restore();
}

void sparkles(const Canvas& c) {
  // Each side bends towards the centre, its control point, and passes it at a quarter of `r`
  // across and down, which gives four thin points.
  auto star = [&](qreal cx, qreal cy, qreal r) {
    QPainterPath path;
    path.moveTo(c.at(cx, cy - r));
    path.quadTo(c.at(cx, cy), c.at(cx + r, cy));
    path.quadTo(c.at(cx, cy), c.at(cx, cy + r));
    path.quadTo(c.at(cx, cy), c.at(cx - r, cy));
    path.quadTo(c.at(cx, cy), c.at(cx, cy - r));
    c.fill(path);
  };
  star(0.42, 0.56, 0.36);
  star(0.78, 0.22, 0.16);
}

void squareAndArrowUp(const Canvas& c) {
  // The box stays open between x = 0.34 and 0.66 at the top, where the arrow passes through.
  c.stroke(c.line({{0.34, 0.4}, {0.18, 0.4}, {0.18, 0.9}, {0.82, 0.9}, {0.82, 0.4}, {0.66, 0.4}}));
  c.stroke(c.line({{0.5, 0.62}, {0.5, 0.08}}));
  c.stroke(c.line({{0.34, 0.22}, {0.5, 0.08}, {0.66, 0.22}}));
}

void squareGrid(const Canvas& c) {
  // Cells start at 0.12 and 0.56 and are 0.32 wide, so the gap between them equals the outer
  // margin of 0.12.
  for (qreal x : {0.12, 0.56})
    for (qreal y : {0.12, 0.56})
      c.p->drawRoundedRect(c.box(x, y, 0.32, 0.32), c.corner() * 0.6, c.corner() * 0.6);
}

void stopFill(const Canvas& c) {
  QPainterPath square;
  square.addRoundedRect(c.box(0.16, 0.16, 0.68, 0.68), c.corner(), c.corner());
  c.fill(square);
}

void sunMax(const Canvas& c) {
  c.stroke(c.circle(0.5, 0.5, 0.18));
  for (int i = 0; i < 8; ++i) {
    const qreal angle = i * std::numbers::pi / 4;
    const qreal dx = std::cos(angle), dy = std::sin(angle);
    // Rays start at 0.3 from the centre, clear of the disc's edge at 0.18.
    c.stroke(c.line({{0.5 + 0.3 * dx, 0.5 + 0.3 * dy}, {0.5 + 0.44 * dx, 0.5 + 0.44 * dy}}));
  }
}

void terminal(const Canvas& c) {
  c.p->drawRoundedRect(c.box(0.06, 0.14, 0.88, 0.72), c.corner(), c.corner());
  c.stroke(c.line({{0.24, 0.36}, {0.4, 0.5}, {0.24, 0.64}}));
  c.stroke(c.line({{0.48, 0.66}, {0.72, 0.66}}));
}

void trash(const Canvas& c) {
  c.stroke(c.line({{0.14, 0.24}, {0.86, 0.24}}));
  c.stroke(c.line({{0.38, 0.24}, {0.38, 0.12}, {0.62, 0.12}, {0.62, 0.24}}));
  // The bin is left open at the top, since the lid's line at y = 0.24 already closes it.
  c.stroke(c.line({{0.22, 0.24}, {0.28, 0.9}, {0.72, 0.9}, {0.78, 0.24}}));
  c.stroke(c.line({{0.42, 0.4}, {0.42, 0.74}}));
  c.stroke(c.line({{0.58, 0.4}, {0.58, 0.74}}));
}

void xmarkCircle(const Canvas& c) {
  c.stroke(c.circle(0.5, 0.5, 0.4));
  c.stroke(cross(c, 0.5, 0.5, 0.34));
}

void xmarkShield(const Canvas& c) {
  c.stroke(shield(c));
  c.stroke(cross(c, 0.5, 0.46, 0.28));
}

void power(const Canvas& c) {
  QPainterPath arc;
  arc.arcMoveTo(c.box(0.14, 0.18, 0.72, 0.72), 60);
  // Clockwise from 60 degrees round the bottom to 120, leaving the top 60 degrees open for the
  // bar.
  arc.arcTo(c.box(0.14, 0.18, 0.72, 0.72), 60, -300);
  c.stroke(arc);
  c.stroke(c.line({{0.5, 0.08}, {0.5, 0.48}}));
}

void cpu(const Canvas& c) {
  c.p->drawRoundedRect(c.box(0.24, 0.24, 0.52, 0.52), c.corner(), c.corner());
  c.p->drawRect(c.box(0.39, 0.39, 0.22, 0.22));
  // Each position places one pin on all four sides; the pins end at the chip's outline, 0.24 and
  // 0.76.
  for (const qreal u : {0.36, 0.5, 0.64}) {
    c.stroke(c.line({{u, 0.08}, {u, 0.24}}));
    c.stroke(c.line({{u, 0.76}, {u, 0.92}}));
    c.stroke(c.line({{0.08, u}, {0.24, u}}));
    c.stroke(c.line({{0.76, u}, {0.92, u}}));
  }
}

void cursorArrow(const Canvas& c) {
  QPainterPath arrow = c.line({{0.3, 0.1},
                               {0.3, 0.8},
                               {0.46, 0.65},
                               {0.57, 0.9},
                               {0.67, 0.86},
                               {0.56, 0.61},
                               {0.78, 0.61}});
  arrow.closeSubpath();
  c.fill(arrow);
}

void boltFill(const Canvas& c) {
  QPainterPath bolt =
      c.line({{0.6, 0.06}, {0.2, 0.56}, {0.46, 0.56}, {0.38, 0.94}, {0.8, 0.42}, {0.54, 0.42}});
  bolt.closeSubpath();
  c.fill(bolt);
}

// The one list of names, built on first use and constant afterwards. knows() and paint() both read
// it, so a new symbol needs only its drawing function and a row here.
const QHash<QString, Drawing>& drawings() {
  static const QHash<QString, Drawing> table{
      {QStringLiteral("arrow.clockwise"), arrowClockwise},
      {QStringLiteral("arrow.up.left.and.arrow.down.right"), expandArrows},
      {QStringLiteral("arrow.up.right.square"), arrowUpRightSquare},
      {QStringLiteral("bolt.fill"), boltFill},
      {QStringLiteral("checkmark"), checkmark},
      {QStringLiteral("checkmark.circle"), checkmarkCircle},
      {QStringLiteral("checkmark.circle.fill"), checkmarkCircleFill},
      {QStringLiteral("checkmark.seal"), checkmarkSeal},
      {QStringLiteral("checkmark.shield"), checkmarkShield},
      {QStringLiteral("chevron.right"), chevronRight},
      {QStringLiteral("cpu"), cpu},
      {QStringLiteral("cursorarrow"), cursorArrow},
      {QStringLiteral("doc.on.doc"), docOnDoc},
      {QStringLiteral("doc.text"), docText},
      {QStringLiteral("exclamationmark.circle.fill"), exclamationCircleFill},
      {QStringLiteral("exclamationmark.triangle.fill"), exclamationTriangleFill},
      {QStringLiteral("eye"), eye},
      {QStringLiteral("gearshape"), gearshape},
      {QStringLiteral("globe"), globe},
      {QStringLiteral("hand.tap"), handTap},
      {QStringLiteral("info.circle"), infoCircle},
      {QStringLiteral("ladybug"), ladybug},
      {QStringLiteral("list.bullet.rectangle"), listBulletRectangle},
      {QStringLiteral("lock.shield"), lockShield},
      {QStringLiteral("macwindow"), macwindow},
      {QStringLiteral("moon"), moon},
      {QStringLiteral("network"), network},
      {QStringLiteral("person.crop.circle.badge.plus"), personBadgePlus},
      {QStringLiteral("person.crop.circle.badge.questionmark"), personBadgeQuestion},
      {QStringLiteral("play.fill"), playFill},
      {QStringLiteral("power"), power},
      {QStringLiteral("questionmark.circle"), questionCircle},
      {QStringLiteral("rectangle.dashed"), rectangleDashed},
      {QStringLiteral("rectangle.on.rectangle"), rectangleOnRectangle},
      {QStringLiteral("sparkles"), sparkles},
      {QStringLiteral("square.and.arrow.up"), squareAndArrowUp},
      {QStringLiteral("square.grid.2x2"), squareGrid},
      {QStringLiteral("stop.fill"), stopFill},
      {QStringLiteral("sun.max"), sunMax},
      {QStringLiteral("terminal"), terminal},
      {QStringLiteral("trash"), trash},
      {QStringLiteral("xmark"), xmark},
      {QStringLiteral("xmark.circle"), xmarkCircle},
      {QStringLiteral("xmark.shield"), xmarkShield},
  };
  return table;
}

}  // namespace

SymbolGlyph::SymbolGlyph(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The size taken when the user of the item sets none.
  setImplicitSize(12, 12);
}

void SymbolGlyph::setName(const QString& name) {
  // Setting the same name again neither signals nor repaints. An unknown name is stored like any
  // other; paint() then draws nothing.
  if (name_ == name) return;
  name_ = name;
  emit nameChanged();
  update();
}

void SymbolGlyph::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  emit colorChanged();
  // A painted item keeps its last picture until update() asks for a new one.
  update();
}

bool SymbolGlyph::knows(const QString& name) {
  return drawings().contains(name);
}

void SymbolGlyph::paint(QPainter* painter) {
  // The largest square that fits, centred: an item of 20 by 12 gives a side of 12 with its origin
  // at (4, 0).
  const qreal side = std::min(width(), height());
  const Drawing draw = drawings().value(name_, nullptr);
  if (side <= 0 || !draw) return;
  painter->setRenderHint(QPainter::Antialiasing);
  const Canvas canvas{painter, QPointF((width() - side) / 2, (height() - side) / 2), side, color_};
  // Set before the drawing runs, as stroke() and the direct painter calls take the pen from here;
  // without a brush closed shapes stay hollow.
  painter->setPen(QPen(color_, canvas.lineWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter->setBrush(Qt::NoBrush);
  draw(canvas);
}

}  // namespace norvane
