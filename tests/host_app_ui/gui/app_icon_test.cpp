// The application's icon as shipped in data/icons/hicolor: the files are what the application
// draws for its windows (the SVG byte for byte, each PNG size pixel for pixel), an outside renderer
// (rsvg-convert) draws the SVG as the application does, and `cmake --install` puts the icon into
// the hicolor theme beside the desktop entry that names it (checked by desktop-file-validate).

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../../app/e2e_support.h"
#include "../../host_app/services/temporary_folder.h"
#include "host_app_ui/qt/host_app_logo.h"

namespace norvane {
namespace {

const QString kIcons = QStringLiteral(NORVANE_FIXTURES_DIR "/../../data/icons/hicolor");

// The largest difference of any channel at any pixel, alpha included.
int largestDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  if (x.size() != y.size()) return 256;
  int largest = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return largest;
}

TEST(ApplicationIconTest, TheShippedFilesAreWhatTheApplicationDraws) {
  QFile svg(kIcons + "/scalable/apps/norvane-host.svg");
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << svg.fileName().toStdString();
  EXPECT_EQ(svg.readAll(), applicationIconSvg()) << "run write-app-icons data/icons/hicolor";
  for (const int size : kApplicationIconSizes) {
    SCOPED_TRACE(size);
    const QImage shipped(QStringLiteral("%1/%2x%2/apps/norvane-host.png").arg(kIcons).arg(size));
    ASSERT_FALSE(shipped.isNull());
    EXPECT_LE(largestDifference(shipped, makeApplicationIcon(size)), 1);
  }
  // The logo's colours: a black square, a white letter across its middle, clear corners.
  const QImage icon = makeApplicationIcon(256);
  EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(icon.pixelColor(128, 20), QColor(Qt::black));
  int white = 0;
  for (int x = 0; x < 256; ++x) white += icon.pixelColor(x, 140) == QColor(Qt::white);
  EXPECT_GT(white, 30);
}

TEST(ApplicationIconTest, AnOutsideRendererDrawsTheSvgAsTheApplicationDoes) {
  testing::TemporaryFolder folder;
  const std::string out = (folder.path() / "icon.png").string();
  int status = -1;
  const std::string said =
      e2e::capture("rsvg-convert -w 64 -h 64 -o " + out + " '" +
                       (kIcons + "/scalable/apps/norvane-host.svg").toStdString() + "' 2>&1",
                   &status);
  ASSERT_EQ(status, 0) << said;
  const QImage rendered(QString::fromStdString(out));
  ASSERT_EQ(rendered.size(), QSize(64, 64));
  // Two antialiasing engines: equal but at the edges, where coverage is rounded differently.
  const QImage drawn = makeApplicationIcon(64).convertToFormat(QImage::Format_ARGB32);
  const QImage other = rendered.convertToFormat(QImage::Format_ARGB32);
  int apart = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const QRgb p = drawn.pixel(x, y), q = other.pixel(x, y);
      if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))}) > 24)
        ++apart;
    }
  EXPECT_LT(apart, 64 * 64 / 50) << apart << " pixels apart";
}

TEST(ApplicationIconTest, InstallingPutsTheIconBesideTheEntryThatNamesIt) {
  testing::TemporaryFolder prefix;
  int status = -1;
  const std::string said = e2e::capture("cmake --install " NORVANE_BINARY_DIR " --prefix '" +
                                            prefix.path().string() + "' --component desktop 2>&1",
                                        &status);
  ASSERT_EQ(status, 0) << said;
  const auto share = prefix.path() / "share";
  EXPECT_TRUE(std::filesystem::exists(share / "icons/hicolor/scalable/apps/norvane-host.svg"));
  for (const int size : kApplicationIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_TRUE(std::filesystem::exists(share / "icons/hicolor" / folder / "apps/norvane-host.png"))
        << folder;
  }
  const auto entry = share / "applications/norvane-host.desktop";
  EXPECT_EQ(e2e::capture("desktop-file-validate '" + entry.string() + "' 2>&1"), "");
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\nIcon=norvane-host\n"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace norvane
