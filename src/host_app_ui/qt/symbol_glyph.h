#pragma once

// A small symbol drawn in one colour, named as the views name them ("doc.on.doc", "checkmark",
// "arrow.up.right.square", "xmark", and the toolbar's "moon", "sun.max", "gearshape",
// "square.grid.2x2", "questionmark.circle"). Those are drawn here with QPainter, so that they look
// the same on every desktop; any other name is looked up in the desktop's icon theme (a few names
// mapped to freedesktop icon names, the rest used as given) and drawn in the theme's colours.
// QML type `SymbolGlyph` of `import Norvane.Design 1.0`.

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

  // The freedesktop icon name a symbol name is looked up under.
  static QString themeIconName(const QString& symbol);

  void paint(QPainter* painter) override;

 signals:
  void nameChanged();
  void colorChanged();

 private:
  static bool paintPageSymbol(QPainter* painter, const QString& name, QPointF origin, qreal side);

  QString name_;
  QColor color_{Qt::black};
};

}  // namespace norvane
