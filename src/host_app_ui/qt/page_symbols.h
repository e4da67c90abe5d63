#pragma once

// Drawings of the symbols the settings page, the setup guide and the widget help name, for
// SymbolGlyph: the desktop's icon theme has none of these names, and a theme icon would not take
// the view's colour.

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QString>

namespace norvane {

// Draws `name` in `color` in the square of `side` at `origin`; false when it is not one of them.
bool paintPageSymbol(QPainter& painter, const QString& name, QPointF origin, qreal side,
                     const QColor& color);

}  // namespace norvane
