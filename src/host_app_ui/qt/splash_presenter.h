#pragma once

// Shows the launch splash in a window of its own, laid over the main window's frame (title bar
// included): frameless, transparent and letting every click through to the main window, for the
// minimum duration, then fading out in kSplashFadeDuration and closing. It follows the main
// window's moves but not its size. It never shows twice and does nothing when disabled.
// It goes up once the main window has drawn its first frame, and its clock starts with its own
// first frame: a slow renderer delays the splash instead of eating into its minimum.
// GUI thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

#include "host_app_ui/models/splash_config.h"
#include "splash_view_model.h"

class QQuickView;
class QQuickWindow;

namespace norvane {

// Registers the types the splash's QML uses under `import Norvane.Splash`, with the singleton
// `OrlendoSplashConfig` whose host(version, statusText), macClient(version) and iosClient() give
// the presets' view models. Call before loading any splash view; later calls do nothing.
void registerSplashQmlTypes();

class SplashPresenter : public QObject {
  Q_OBJECT

 public:
  // Seconds on a clock that never goes back; only differences are used.
  using Clock = std::function<double()>;

  // The main window is looked for until this long after attach(): 21 looks 0.05 s apart.
  static constexpr double kWindowSearchSeconds = 1.05;

  // `clock` empty: a steady clock. `reduceMotion`: the splash draws its still picture.
  SplashPresenter(OrlendoSplashConfig config, double minimumDuration, bool enabled,
                  Clock clock = {}, bool reduceMotion = false, QObject* parent = nullptr);
  ~SplashPresenter() override;

  // Puts the splash over `mainWindow` once it is visible and has drawn its first frame (a Qt
  // Quick window: its first frame swapped from now on; another window: exposed). Only the first
  // call counts; when the window has not become visible within kWindowSearchSeconds this launch
  // shows no splash.
  void attach(QWindow* mainWindow);

  // Brings everything to the clock's time: puts the splash up, advances its picture, fades it
  // and closes it. The presenter's own frame timer calls it; tests call it after stepping the
  // clock.
  void tick();

  // The splash draws its still picture (true) or moves; also while it is up.
  void setReduceMotion(bool reduce);

  // The splash window while it is up, else null.
  QQuickWindow* splashWindow() const;
  // The splash has drawn its first frame: its minimum duration runs from then.
  bool presented() const { return presentedAt_.has_value(); }

 signals:
  // The splash has gone (faded out, or never found its window).
  void finished();

 private:
  bool mainWindowDrawn() const;
  void putUp();
  void follow();
  void finish();

  OrlendoSplashConfig config_;
  double minimumDuration_;
  bool enabled_;
  bool reduceMotion_;
  Clock clock_;
  SplashViewModel viewModel_;
  QTimer frameTimer_;                   // drives tick() about once per display frame
  QPointer<QWindow> mainWindow_;        // the window being looked for or covered
  std::optional<double> attachedAt_;    // when the search began
  bool mainFrameSwapped_ = false;       // a Qt Quick main window drew a frame after attach()
  QMetaObject::Connection mainFrames_;  // until that first frame
  std::optional<double> presentedAt_;   // the splash's first frame; never cleared
  std::unique_ptr<QQuickView> window_;  // the splash while it is up
  bool done_ = false;
};

}  // namespace norvane
