/*
 * Works out a window's first geometry and applies it once the frame margins are known or waiting
 * for them has gone on too long. place() sends the request and starts a timer, tick() polls for
 * the answer, and finish() gathers screen, work area and margins for firstWindowFrame. placed()
 * may be emitted inside place(), so connect to it first.
 */
#include "host_app_ui/qt/first_window_placement.h"

#include <QAbstractNativeEventFilter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "host_app_ui/qt/seconds_clock.h"
#include "host_app_ui/qt/x11_window_manager.h"

namespace norvane {

namespace {

constexpr int kPollIntervalMs = 16;

// A rectangle on `screen` in device pixels: Qt scales about the screen's corner, which it keeps.
// Rounded inwards, so that it never reaches past the real one.
DeviceRect deviceRect(const QRect& logical, const QScreen& screen, double scale) {
  // Only the offset from the corner is scaled. With the corner at 1920, scale 1.5, x 1930 and
  // width 101, left is 1920 + 15 = 1935 and right is 1920 + floor(166.5) = 2086, so the width is
  // 151.
  const QPoint corner = screen.geometry().topLeft();
  const auto device = [scale](int from, int length, bool end) {
    const double at = (from + (end ? length : 0)) * scale;
    return static_cast<long long>(end ? std::floor(at) : std::ceil(at));
  };
  const long long left = corner.x() + device(logical.x() - corner.x(), logical.width(), false);
  const long long top = corner.y() + device(logical.y() - corner.y(), logical.height(), false);
  const long long right = corner.x() + device(logical.x() - corner.x(), logical.width(), true);
  const long long bottom = corner.y() + device(logical.y() - corner.y(), logical.height(), true);
  return {left, top, right - left, bottom - top};
}

DeviceRect intersected(const DeviceRect& a, const DeviceRect& b) {
  const long long left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const long long right = std::min(a.x + a.width, b.x + b.width);
  const long long bottom = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that are apart or merely touch give back the first one, so a work area that misses
  // the screen leaves the whole screen to place in.
  if (right <= left || bottom <= top) return a;
  return {left, top, right - left, bottom - top};
}

}  // namespace

FirstWindowPlacement::FirstWindowPlacement(WindowSize preferred, WindowSize minimum, Clock clock,
                                           QObject* parent)
    : QObject(parent),
      preferred_(preferred),
      minimum_(minimum),
      clock_(clock ? std::move(clock) : steadySecondsClock()) {
  poll_.setInterval(kPollIntervalMs);
  connect(&poll_, &QTimer::timeout, this, &FirstWindowPlacement::tick);
}

FirstWindowPlacement::~FirstWindowPlacement() = default;

void FirstWindowPlacement::place(QWindow* window) {
  if (window_ || !window) return;
  window_ = window;
  // The request names the window: it must exist on the X server.
  window->create();
  if (!x11_window_manager::requestFrameExtents(window)) {
    finish();
    return;
  }
  madeUpPlaces_ = x11_window_manager::ignoreSyntheticConfiguresUntilMapped(window);
  // Must be set before tick(), which does nothing without a start time.
  askedAt_ = clock_();
  poll_.start();
  tick();
}

void FirstWindowPlacement::tick() {
  // Once placed, further ticks are ignored, so placed() is not emitted again.
  if (placed_ || !askedAt_ || !window_) return;
  // An answer ends the wait at once; otherwise it ends at the first tick more than three seconds
  // after the request.
  if (x11_window_manager::frameExtents(window_) || clock_() - *askedAt_ > kAnswerLimitSeconds)
    finish();
}

void FirstWindowPlacement::finish() {
  poll_.stop();
  placed_ = true;
  if (window_) {
    QScreen* screen = window_->screen();
    const double scale = window_->devicePixelRatio();
    const DeviceRect whole = deviceRect(screen->geometry(), *screen, scale);
    FirstWindowSpace space;
    space.scale = scale;
    space.screenX = whole.x;
    space.screenY = whole.y;
    const auto area = x11_window_manager::workArea();
    space.workArea =
        area ? intersected(whole, *area) : deviceRect(screen->availableGeometry(), *screen, scale);
    // After a timeout or a refused request there may be no margins, and the window is then placed
    // as if it had no frame.
    space.frame = x11_window_manager::frameExtents(window_).value_or(DeviceMargins{});
    const WindowFrame frame = firstWindowFrame(preferred_, minimum_, space);
    window_->setGeometry(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
  }
  // Emitted last, so a listener that shows the window finds its geometry set and isPlaced() true.
  emit placed();
}

}  // namespace norvane
