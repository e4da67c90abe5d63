#pragma once

// Gives the main window its first place before it first shows (firstWindowFrame): its preferred
// size where the desktop's work area holds it with the window manager's frame around it, centred
// there. The frame is asked of the window manager first and awaited for at most
// kAnswerLimitSeconds; without a window manager that answers such a request, the window is placed
// at once, without a frame. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

#include "host_app_ui/models/first_window_frame.h"

class QAbstractNativeEventFilter;

namespace norvane {

class FirstWindowPlacement : public QObject {
  Q_OBJECT

 public:
  // Seconds on a clock that never goes back; only differences are used.
  using Clock = std::function<double()>;

  static constexpr double kAnswerLimitSeconds = 3.0;

  // `clock` empty: a steady clock.
  FirstWindowPlacement(WindowSize preferred, WindowSize minimum, Clock clock = {},
                       QObject* parent = nullptr);
  ~FirstWindowPlacement() override;

  // Places `window`, not shown yet, once the window manager has said what frame it draws around
  // it; placed() then, at once when no answer is to come. Only the first call counts.
  void place(QWindow* window);
  bool isPlaced() const { return placed_; }

  // Checks for the answer at the clock's time; the placement's own timer calls it, tests after
  // stepping the clock.
  void tick();

 signals:
  void placed();

 private:
  void finish();

  WindowSize preferred_;
  WindowSize minimum_;
  Clock clock_;
  QTimer poll_;
  QPointer<QWindow> window_;
  std::optional<double> askedAt_;  // the frame was asked for
  // The window manager's answer may bring a made-up place, which must not undo the placement.
  std::unique_ptr<QAbstractNativeEventFilter> madeUpPlaces_;
  bool placed_ = false;
};

}  // namespace norvane
