#pragma once

// A gradient through any number of evenly spaced colours, radial (from `center`, radius 0 to
// `radius`) or linear (from `start` to `end`), painted with QPainter. QML's own gradients take a
// fixed list of stops, and a canvas paints a frame late; the splash's records carry lists of any
// length and its first frame must be complete. It is painted once: the splash moves it with
// transforms.

#include <QPointF>
#include <QQuickPaintedItem>
#include <QVariantList>

namespace norvane {

class SplashGradientItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QVariantList stops MEMBER stops_ NOTIFY stopsChanged)
  Q_PROPERTY(bool radial MEMBER radial_ NOTIFY radialChanged)
  Q_PROPERTY(QPointF center MEMBER center_ NOTIFY centerChanged)
  Q_PROPERTY(double radius MEMBER radius_ NOTIFY radiusChanged)
  Q_PROPERTY(QPointF start MEMBER start_ NOTIFY startChanged)
  Q_PROPERTY(QPointF end MEMBER end_ NOTIFY endChanged)

 public:
  explicit SplashGradientItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void stopsChanged();
  void radialChanged();
  void centerChanged();
  void radiusChanged();
  void startChanged();
  void endChanged();

 private:
  QVariantList stops_;
  bool radial_ = true;
  QPointF center_;
  double radius_ = 0;
  QPointF start_;
  QPointF end_;
};

}  // namespace norvane
