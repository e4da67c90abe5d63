#pragma once

// A view made for one test: a few lines of QML that place design-system pieces on a known
// background, written to a private folder and rendered through renderQml().

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "qml_render.h"

namespace norvane::test {

inline RenderedView renderFixture(const QString& qml, const QSize& size, const QString& name,
                                  const ViewChecks& checks = {}) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(name + ".qml");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {{}, false, "cannot write"};
  file.write(
      ("import QtQuick\nimport Norvane.Design 1.0\nimport \"qrc:/norvane/qml/design\"\n" + qml)
          .toUtf8());
  file.close();
  return renderQml(QUrl::fromLocalFile(path).toString(), size, name, {}, {}, checks);
}

}  // namespace norvane::test
