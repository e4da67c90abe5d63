#pragma once

// A Qt Quick window's picture once what moves in it has come to rest: no animation that ends,
// transition or behaviour is running in its scene (animations that never end, such as the
// compact card's activity bars, do not count), no tool tip is left standing from an earlier hover
// or focus (unless the picture is about one), and a frame has been drawn since with everything
// still at rest, which also ran the layout the frame before it had queued. Every screenshot the
// view tests save goes through here, so that none shows a card half-way to its place, a colour
// half-way through its fade or a control's help over a picture that is not about it.

#include <QImage>
#include <QObject>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frames_drawn.h"
#include "process_events_until.h"

namespace norvane::test {

namespace settled_detail {

// A behaviour is at rest when its property holds the value it was last given (a spring stops
// within a few thousandths of it).
inline bool behaviourAtRest(QObject* behaviour) {
  if (!behaviour->property("enabled").toBool()) return true;
  const auto target = behaviour->property("targetProperty").value<QQmlProperty>();
  const QVariant wanted = behaviour->property("targetValue");
  if (!target.isValid() || !wanted.isValid()) return true;
  const QVariant now = target.read();
  bool numbers = false, numeric = false;
  const double a = now.toDouble(&numbers), b = wanted.toDouble(&numeric);
  if (numbers && numeric) return std::abs(a - b) < 0.01;
  return now == wanted;
}

// What in `object` still moves towards an end, named for a failure's message; empty at rest.
inline std::string moving(QObject* object) {
  if (object->inherits("QQuickTransition") && object->property("running").toBool())
    return "transition";
  // Animations of a transition or a behaviour show there; a free one says it runs. A negative
  // loop count is Animation.Infinite: an animation that never ends is not waited for.
  if (object->inherits("QQuickAbstractAnimation") && object->property("running").toBool() &&
      object->property("loops").toInt() >= 0 && !object->property("paused").toBool())
    return "animation";
  if (object->inherits("QQuickBehavior") && !behaviourAtRest(object))
    return "behaviour on " +
           object->property("targetProperty").value<QQmlProperty>().name().toStdString();
  return {};
}

}  // namespace settled_detail

// What still moves in `window`'s scene (the first found, with the object's name); empty when all
// is at rest.
inline std::string stillMoving(QQuickWindow* window) {
  std::set<QObject*> seen;
  std::vector<QObject*> todo{window->contentItem()};
  while (!todo.empty()) {
    QObject* at = todo.back();
    todo.pop_back();
    if (!at || !seen.insert(at).second) continue;
    if (std::string what = settled_detail::moving(at); !what.empty()) {
      const QObject* owner = at->parent() ? at->parent() : at;
      return what + " in " + owner->metaObject()->className() + " '" +
             owner->objectName().toStdString() + "'";
    }
    for (QObject* child : at->children()) todo.push_back(child);
    if (auto* item = qobject_cast<QQuickItem*>(at))
      for (QQuickItem* child : item->childItems()) todo.push_back(child);
  }
  return {};
}

// The popups drawn in `window` (menus, sheets, alerts, tool tips), in no order: each draws its
// item in the window's overlay, and that item and the parts drawn in it belong to the popup.
inline std::vector<QObject*> openPopups(QQuickWindow* window) {
  std::vector<QObject*> popups;
  std::vector<QQuickItem*> todo{window->contentItem()};
  while (!todo.empty()) {
    QQuickItem* at = todo.back();
    todo.pop_back();
    if (!at->isVisible()) continue;
    if (QObject* owner = at->parent(); owner && owner->inherits("QQuickPopup")) {
      popups.push_back(owner);
      continue;
    }
    for (QQuickItem* child : at->childItems()) todo.push_back(child);
  }
  return popups;
}

// The texts of the tool tips drawn in `window`.
inline std::vector<std::string> toolTipsShown(QQuickWindow* window) {
  std::vector<std::string> texts;
  for (QObject* popup : openPopups(window))
    if (popup->inherits("QQuickToolTip"))
      texts.push_back(popup->property("text").toString().toStdString());
  return texts;
}

// Whether a picture may hold a tool tip: only one that is about it.
enum class ToolTips { none, shown };

// What keeps `window` from being settled: what still moves in it, or a tool tip that the picture
// is not about; empty when it is settled.
inline std::string unsettled(QQuickWindow* window, ToolTips toolTips = ToolTips::none) {
  if (std::string what = stillMoving(window); !what.empty()) return what;
  if (const auto tips = toolTipsShown(window); toolTips == ToolTips::none && !tips.empty())
    return "tool tip '" + tips.front() + "' shown";
  return {};
}

// Waits until `window` is settled and has drawn a frame since that found it still settled.
// Frames are reported from the render thread, queued: a report still queued when this returns
// arrives later, so the count is owned by the connection.
inline bool waitUntilSettled(QQuickWindow* window,
                             std::chrono::milliseconds limit = std::chrono::seconds(60),
                             ToolTips toolTips = ToolTips::none) {
  const auto frames = std::make_shared<int>(0);
  const auto counted =
      QObject::connect(window, &QQuickWindow::frameSwapped, window, [frames] { ++*frames; });
  int restSince = -1;  // the frame count when rest was first seen
  const bool settled = processEventsUntil(
      [&] {
        window->update();
        if (!unsettled(window, toolTips).empty()) {
          restSince = -1;
          return false;
        }
        if (restSince < 0) restSince = *frames;
        // The report of a frame begun before rest was seen may still have been queued then.
        return *frames >= restSince + 2;
      },
      limit);
  QObject::disconnect(counted);
  return settled;
}

// A picture of a window at rest, and the window two drawn frames later, still at rest: a test
// can check by the pixels alone that nothing moved between them.
struct SettledPicture {
  QImage image;
  QImage twoFramesOn;
};

// The window's picture once it has settled, with the picture two frames on; taken again when
// something has started to move meanwhile (a notice that times out). Null images when it never
// settled within `limit`.
inline SettledPicture settledPicture(QQuickWindow* window,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60),
                                     ToolTips toolTips = ToolTips::none) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  SettledPicture picture;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitUntilSettled(window, left, toolTips)) {
      picture = {};
      break;
    }
    // A grab draws the scene as it is without moving anything on: the frames come from the loop.
    picture.image = window->grabWindow();
    framesDrawn(*window, 2);
    picture.twoFramesOn = window->grabWindow();
    if (unsettled(window, toolTips).empty()) break;
  }
  return picture;
}

// Pixels of two pictures of one size that differ in a channel by more than `tolerance`.
inline int differingPixels(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
          std::abs(qBlue(p) - qBlue(q)) > tolerance)
        ++n;
    }
  return n;
}

// A settled picture checked by its pixels alone against the window two frames on: fewer than
// `allowed` pixels differ (a countdown's turning second, a text cursor's blink). Pictures that
// differ more show a window on its way (moved by what no animation says it runs), or a window that
// changed between them for a reason of its own (a notice's timer, a state the host published),
// which is at rest again at the next take: each take waits for rest anew, and a window still
// changing after `takes` of them is one that moves.
struct SteadyPicture {
  SettledPicture last;  // null images when the window never settled
  int differing = 0;    // pixels that differ between the last take's two pictures
  int taken = 0;
  bool steady = false;
};

inline SteadyPicture steadyPicture(QQuickWindow* window, int allowed = 400, int takes = 4,
                                   std::chrono::milliseconds limit = std::chrono::seconds(60),
                                   ToolTips toolTips = ToolTips::none) {
  SteadyPicture picture;
  while (picture.taken < takes && !picture.steady) {
    ++picture.taken;
    picture.last = settledPicture(window, limit, toolTips);
    if (picture.last.image.isNull()) break;
    picture.differing = differingPixels(picture.last.image, picture.last.twoFramesOn, 2);
    picture.steady = picture.differing < allowed;
  }
  return picture;
}

}  // namespace norvane::test
