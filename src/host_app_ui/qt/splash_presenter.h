#pragma once

// Shows the launch splash in a window of its own, laid over the main window's frame (title bar
// included): frameless, above the other windows and letting every click through to the main
// window, for the minimum duration, then gone. With a compositing manager it is translucent at its
// rounded corners and fades out in kSplashFadeDuration; without one nothing could show through it,
// so it is square and opaque and ends with a cut. It follows the main window's moves but not its
// size. It never shows twice and does nothing when disabled.
// Nothing of the main window shows before the splash: attach() puts the splash up where the main
// window, placed but not yet shown, will open, and mainWindowMayShow() comes once the splash has
// drawn its first frame; the window then opens and draws under it. The splash's minimum runs from
// its own first frame (a slow renderer delays the splash instead of eating into it, up to
// kFirstFrameLimitSeconds, after which this launch shows no splash), and it ends only once the main
// window has drawn under it (waited for at most kFirstFrameLimitSeconds more). The X server keeps
// what the window drew under the splash, so that the cut shows its frame and its content at once.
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

struct SplashPresenterOptions {
  // Seconds on a clock that never goes back; only differences are used. Empty: a steady clock.
  std::function<double()> clock;
  // The splash draws its still picture.
  bool reduceMotion = false;
  // Whether a compositing manager runs, asked when the splash goes up. Empty: the X server is
  // asked (compositingManagerRunning).
  std::function<bool()> compositing;
};

class SplashPresenter : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<double()>;

  // The splash's own first frame is awaited this long after it was put up, the main window
  // staying hidden meanwhile; the main window's first frame under it this long after its minimum.
  // Only a splash that cannot draw at all is given up: a loaded machine takes seconds over the
  // first frame of the process's first window.
  static constexpr double kFirstFrameLimitSeconds = 20.0;

  SplashPresenter(OrlendoSplashConfig config, double minimumDuration, bool enabled,
                  SplashPresenterOptions options = {}, QObject* parent = nullptr);
  ~SplashPresenter() override;

  // Puts the splash up over `mainWindow`'s frame: where the window will open when it is not shown
  // yet (place it first: its frame then already counts the window manager's title bar and
  // borders), else where it is. Only the first call counts.
  void attach(QWindow* mainWindow);

  // Brings everything to the clock's time: advances the splash's picture, fades or cuts it and
  // closes it. The presenter's own frame timer calls it; tests call it after stepping the clock.
  void tick();

  // The splash draws its still picture (true) or moves; also while it is up.
  void setReduceMotion(bool reduce);
  // The status pill and taglines say `status` from now on, also while the splash is up.
  void setStatus(const SplashStatus& status) { viewModel_.setStatus(status); }
  const SplashViewModel& viewModel() const { return viewModel_; }

  // The splash window while it is up, else null.
  QQuickWindow* splashWindow() const;
  // The splash has drawn its first frame: its minimum duration runs from then.
  bool presented() const { return presentedAt_.has_value(); }
  // The splash fades out (a compositing manager ran when it went up) rather than cutting.
  bool fades() const { return compositing_; }

 signals:
  // The splash is on screen (or will not be): the main window may show under it. Once.
  void mainWindowMayShow();
  // The splash has gone (faded out, cut, or never shown).
  void finished();

 private:
  void putUp();
  bool mainWindowDrawn();
  void markPresented(double at);
  void letMainWindowShow();
  void follow();
  void finish();

  OrlendoSplashConfig config_;
  double minimumDuration_;
  bool enabled_;
  bool reduceMotion_;
  Clock clock_;
  std::function<bool()> compositingProbe_;
  SplashViewModel viewModel_;
  QTimer frameTimer_;             // drives tick() about once per display frame
  QPointer<QWindow> mainWindow_;  // the window covered
  bool attached_ = false;
  bool mainFrameSwapped_ = false;       // a Qt Quick main window drew a frame after attach()
  QMetaObject::Connection mainFrames_;  // until that first frame
  std::optional<double> mainDrawnAt_;   // the main window drew under the splash (or given up)
  bool mayShowSent_ = false;            // mainWindowMayShow() was emitted
  bool compositing_ = false;            // decided when the splash goes up
  std::optional<double> putUpAt_;       // the splash window was shown
  std::optional<double> presentedAt_;   // the splash's first frame; never cleared
  std::unique_ptr<QQuickView> window_;  // the splash while it is up
  bool done_ = false;
};

}  // namespace norvane
