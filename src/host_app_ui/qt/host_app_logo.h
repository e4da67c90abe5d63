#pragma once

// The tray icon: the product's letter "n" cut out of a filled rounded square. Only the alpha
// carries the picture (a mask), so the tray can tint the opaque part in its own colour and let
// the panel show through the letter. The coloured logo is the view qml/design/HostAppLogo.qml.

#include <QImage>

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

}  // namespace norvane
