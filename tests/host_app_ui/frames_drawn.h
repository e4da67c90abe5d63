#pragma once

// Waiting for a window to draw: what a view laid out (wrapped text takes its height once its width
// is known, over more than one pass) is settled once it has drawn a frame or two more.

#include <QObject>
#include <QQuickWindow>
#include <memory>

#include "process_events_until.h"

namespace norvane::test {

// Waits until `window` has drawn `count` more frames, asking for each. Frames are reported from
// the render thread, queued: a report still queued when this returns arrives later, so the count
// is owned by the connection, not by this frame of the stack.
inline bool framesDrawn(QQuickWindow& window, int count) {
  const auto frames = std::make_shared<int>(0);
  const auto counted =
      QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [frames] { ++*frames; });
  const bool drawn = processEventsUntil([&] {
    window.update();
    return *frames >= count;
  });
  QObject::disconnect(counted);
  return drawn;
}

}  // namespace norvane::test
