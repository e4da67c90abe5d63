#include "host_app_ui/models/first_window_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace norvane {
namespace {

constexpr WindowSize kPreferred{720, 520};
constexpr WindowSize kMinimum{420, 480};
// openbox's default frame: a 20-pixel title bar, a 5-pixel handle, 1-pixel sides.
constexpr DeviceMargins kOpenbox{1, 20, 1, 5};

// The frame Qt and the window manager make of `content` on the screen, in device pixels: Qt
// rounds the position and the size each (qRound), the frame adds its margins.
DeviceRect frameOnScreen(const WindowFrame& content, const FirstWindowSpace& space) {
  const auto device = [&](double logical) { return std::lround(logical * space.scale); };
  const long long x = space.screenX + device(content.x - double(space.screenX));
  const long long y = space.screenY + device(content.y - double(space.screenY));
  return {x - space.frame.left, y - space.frame.top,
          device(content.width) + space.frame.left + space.frame.right,
          device(content.height) + space.frame.top + space.frame.bottom};
}

bool inside(const DeviceRect& frame, const DeviceRect& area) {
  return frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
         frame.y + frame.height <= area.y + area.height;
}

TEST(FirstWindowFrameTest, PreferredSizeWhereItFitsSmallerWhereNotCentred) {
  struct Case {
    const char* name;
    FirstWindowSpace space;
    WindowFrame expected;  // logical pixels
  };
  const Case cases[] = {
      // No window manager: no frame, the whole screen.
      {"bare screen", {{0, 0, 1600, 1200}, {}, 1}, {440, 340, 720, 520}},
      {"openbox over a 34-pixel panel", {{0, 0, 1280, 766}, kOpenbox, 1}, {280, 130, 720, 520}},
      {"panel along the top", {{0, 34, 1280, 766}, kOpenbox, 1}, {280, 164, 720, 520}},
      // 720x520 would be 1080x780 device pixels, taller than the 770 of the work area: the height
      // gives way, (770 - 25) / 1.5 = 496.67 -> 496 (744 pixels, a frame of 769), the width stays.
      {"1.5x, a 770-pixel work area", {{0, 0, 1280, 770}, kOpenbox, 1.5}, {67, 13, 720, 496}},
      {"2x, exactly the room", {{0, 0, 1920, 1050}, {2, 40, 2, 10}, 2}, {120, 20, 720, 500}},
      // Lower than the minimum with its frame: the minimum height, at the work area's top; the
      // width as wide as fits, 798 / 1.5 = 532 less a pixel for rounding.
      {"work area below the minimum", {{0, 0, 800, 600}, kOpenbox, 1.5}, {1, 13, 531, 480}},
      // A second screen right of the first: positions from the screen's corner.
      {"screen at x 1920", {{1920, 0, 1280, 766}, kOpenbox, 1, 1920, 0}, {2200, 130, 720, 520}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowFrame got = firstWindowFrame(kPreferred, kMinimum, c.space);
    EXPECT_EQ(got, c.expected) << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
}

// Whatever the scale and the work area, the frame Qt makes of the answer lies inside the work area
// (rounding included) and the content keeps its limits, wherever the minimum fits at all.
TEST(FirstWindowFrameTest, TheFrameStaysInsideTheWorkAreaAtEveryScale) {
  for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5}) {
    for (long long height = 700; height <= 1300; height += 7) {
      for (const long long top : {0LL, 27LL, 34LL}) {
        const FirstWindowSpace space{{0, top, 1913, height}, kOpenbox, scale};
        const std::string trace = std::to_string(scale) + "x, " + std::to_string(height) +
                                  " high from " + std::to_string(top);
        SCOPED_TRACE(trace);
        const WindowFrame content = firstWindowFrame(kPreferred, kMinimum, space);
        // Whether any whole logical place holds the minimum (at 2.5 times not every device pixel
        // is one).
        bool minimumFits = false;
        for (WindowFrame least{0, std::floor(top / scale), kMinimum.width, kMinimum.height};
             least.y * scale < top + height; ++least.y)
          minimumFits = minimumFits || inside(frameOnScreen(least, space), space.workArea);
        EXPECT_LE(content.height, kPreferred.height);
        EXPECT_GE(content.height, kMinimum.height);
        EXPECT_EQ(content.width, kPreferred.width);
        EXPECT_EQ(content.y, std::floor(content.y));
        if (minimumFits) {
          EXPECT_TRUE(inside(frameOnScreen(content, space), space.workArea));
        }
        // Not smaller than it must be: a logical pixel more fits nowhere.
        if (minimumFits && content.height < kPreferred.height) {
          WindowFrame taller = content;
          taller.height += 1;
          for (taller.y = std::floor(top / scale); taller.y * scale < top + height; ++taller.y)
            EXPECT_FALSE(inside(frameOnScreen(taller, space), space.workArea)) << taller.y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace norvane
