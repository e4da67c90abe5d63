#pragma once

// The tray icon: the product's letter "n" cut out of a filled rounded square. Only the alpha
// carries the picture (a mask), so the tray can tint the opaque part in its own colour and let
// the panel show through the letter. The coloured logo is the view qml/design/HostAppLogo.qml.

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPainterPath>

namespace norvane {

// A `size` × `size` point image at `devicePixelRatio` pixels per point: opaque black rounded
// square inset by half a point, corner radius 0.22 × size, with a transparent bold "n" (font size
// 0.52 × size, centred across, half a point above the middle). A null image when `size` or
// `devicePixelRatio` is not positive.
QImage makeMenuBarTemplateIcon(int size, qreal devicePixelRatio = 1.0);

// What the tray shows. Nothing on this desktop tints a mask to suit its panel, and the panel's
// colour is not known, so the icon reads on any panel by itself: the same square and letter, a
// light square with a dark letter and a dark rim. Null when the template would be.
QImage makeTrayIcon(int size, qreal devicePixelRatio = 1.0);

// The application's icon is the logo (qml/design/HostAppLogo.qml) as outlines: a black square with
// rounded corners (radius 0.225 × size) and the bold "n" of DejaVu Sans in white, 0.55 × size
// high, centred across by its advance and its line centred down, lowered by 0.01 × size. One
// drawing for every file: the PNG sizes, the SVG and the window's icon.
struct ApplicationIconShapes {
  QPainterPath square;
  QPainterPath letter;
};
ApplicationIconShapes applicationIconShapes(qreal size);

// `size` × `size` pixels, transparent outside the square. Null when `size` is not positive.
QImage makeApplicationIcon(int size);
// The same drawing as an SVG document of 256 × 256 units.
QByteArray applicationIconSvg();
// The sizes the window and task bars are offered.
QIcon applicationIcon();
// The sizes shipped in the hicolor icon theme, as PNG files beside the SVG.
inline constexpr int kApplicationIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

}  // namespace norvane
