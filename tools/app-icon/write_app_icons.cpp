// write-app-icons FOLDER: writes FOLDER/scalable/apps/norvane-host.svg and
// FOLDER/<N>x<N>/apps/norvane-host.png for every shipped size. Run it with the fonts of the
// build machine (DejaVu Sans) after changing the logo, into data/icons/hicolor.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "host_app_ui/qt/host_app_logo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write-app-icons FOLDER\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString svgFolder = root + "/scalable/apps";
  QFile svg(svgFolder + "/norvane-host.svg");
  if (!QDir().mkpath(svgFolder) || !svg.open(QIODevice::WriteOnly) ||
      svg.write(norvane::applicationIconSvg()) < 0) {
    std::fprintf(stderr, "write-app-icons: cannot write %s\n", qPrintable(svg.fileName()));
    return 1;
  }
  for (const int size : norvane::kApplicationIconSizes) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString file = folder + "/norvane-host.png";
    if (!QDir().mkpath(folder) || !norvane::makeApplicationIcon(size).save(file)) {
      std::fprintf(stderr, "write-app-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
