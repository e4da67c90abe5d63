#pragma once

// A small symbol drawn in one colour, named as the views name them ("doc.on.doc", "checkmark",
// "gearshape", "xmark"). Every name the views use is drawn here with QPainter: a desktop without
// an icon theme (Xvfb, a minimal session) would otherwise show nothing. An unknown name draws
// nothing. QML type `SymbolGlyph` of `import Norvane.Design 1.0`.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace norvane {

class SymbolGlyph : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit SymbolGlyph(QQuickItem* parent = nullptr);

  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

  // Whether `name` has a drawing.
  static bool knows(const QString& name);

  void paint(QPainter* painter) override;

 signals:
  void nameChanged();
  void colorChanged();

 private:
  QString name_;
  QColor color_{Qt::black};
};

}  // namespace norvane
