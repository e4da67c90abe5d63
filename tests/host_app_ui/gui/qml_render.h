#pragma once

// Renders one QML view in a real window of the test program's Xvfb and grabs its pixels. Each
// picture is also written to <build>/screenshots/<name>.png, to be looked at (not committed).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QVariantMap>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace norvane::test {

struct RenderedView {
  QImage image;
  bool openGL = false;  // the picture came from the OpenGL scene graph
  std::string error;    // why nothing was rendered
};

// What a test does with the live view: `ready` holds once it is worth grabbing (checked after the
// window is exposed), `inspect` runs on the view after the grab, before it is torn down.
struct ViewChecks {
  std::function<bool(QObject& root)> ready;
  std::function<void(QQuickWindow& window, QObject& root)> inspect;
};

// `url`: e.g. "qrc:/norvane/qml/design/StatusChip.qml". `properties` are set on the root item
// before it is shown; `context` objects become context properties of the view.
inline RenderedView renderQml(const QString& url, const QSize& size, const QString& name,
                              const QVariantMap& properties = {},
                              const QMap<QString, QObject*>& context = {},
                              const ViewChecks& checks = {}) {
  RenderedView out;
  QQmlEngine engine;
  for (auto it = context.begin(); it != context.end(); ++it)
    engine.rootContext()->setContextProperty(it.key(), it.value());
  QQmlComponent component(&engine, QUrl(url));
  // Creating from a component in error crashes in Qt 6.4 instead of returning null.
  if (!component.isReady()) {
    out.error = component.errorString().toStdString();
    return out;
  }
  std::unique_ptr<QObject> root(component.createWithInitialProperties(properties));
  auto* item = qobject_cast<QQuickItem*>(root.get());
  if (!item) {
    out.error = component.errorString().toStdString();
    return out;
  }
  QQuickWindow window;
  window.setColor(Qt::transparent);
  window.resize(size);
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(size));
  window.show();
  // A deadline, not a count of passes: an idle pass returns at once, so under load a count ran
  // out before the window was exposed. The deadline only bounds a broken display.
  QElapsedTimer waited;
  waited.start();
  while (out.image.isNull() && waited.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (window.isExposed() && (!checks.ready || checks.ready(*root)))
      out.image = window.grabWindow();
  }
  out.openGL = window.rendererInterface() &&
               window.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
  const QString dir = QStringLiteral(NORVANE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  if (!out.image.isNull()) out.image.save(dir + "/" + name + ".png");
  if (!out.image.isNull() && checks.inspect) checks.inspect(window, *root);
  return out;
}

// How many pixels of `area` lie within `tolerance` of `color` in each channel.
// `over` blended with opacity `alpha` onto the opaque `under`.
inline QColor blend(QColor under, QColor over, double alpha) {
  auto mix = [alpha](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * alpha)); };
  return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()),
                mix(under.blue(), over.blue()));
}

// Every channel of `actual` within `tolerance` of `expected`.
inline bool near(QColor actual, QColor expected, int tolerance) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

inline int countNear(const QImage& image, const QRect& area, QColor color, int tolerance) {
  int count = 0;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      if (near(image.pixelColor(x, y), color, tolerance)) ++count;
    }
  }
  return count;
}

}  // namespace norvane::test
