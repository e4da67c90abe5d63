#pragma once

// Shows the launch splash in a window of its own, laid over the main window's frame (title bar
// included): frameless and letting every click through to the main window, for the minimum
// duration, then gone. With a compositing manager it is translucent at its rounded corners and
// fades out in kSplashFadeDuration; without one nothing could show through it, so it is square and
// opaque and ends with a cut. It follows the main window's moves but not its size. It never shows
// twice and does nothing when disabled.
// The main window's content is kept from view until the splash has drawn: a Qt Quick main window
// draws only the splash's ground colour until then, so the dashboard never shows before the
// splash. The splash goes up once the main window has drawn its first frame, and its clock starts
// with its own first frame: a slow renderer delays the splash instead of eating into its minimum,
// up to kFirstFrameLimitSeconds, after which this launch shows no splash.
// GUI thread only.

#include <QColor>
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

  // The main window is looked for until this long after attach(): 21 looks 0.05 s apart.
  static constexpr double kWindowSearchSeconds = 1.05;
  // The splash's own first frame is awaited this long after it was put up; the main window's
  // content stays hidden meanwhile.
  static constexpr double kFirstFrameLimitSeconds = 4.0;

  SplashPresenter(OrlendoSplashConfig config, double minimumDuration, bool enabled,
                  SplashPresenterOptions options = {}, QObject* parent = nullptr);
  ~SplashPresenter() override;

  // Puts the splash over `mainWindow` once it is visible and has drawn its first frame (a Qt
  // Quick window: its first frame swapped from now on; another window: exposed). Call it before
  // showing the window: a Qt Quick window's content is hidden from here until the splash has drawn
  // (or given up). Only the first call counts; when the window has not become visible within
  // kWindowSearchSeconds this launch shows no splash.
  void attach(QWindow* mainWindow);

  // Brings everything to the clock's time: puts the splash up, advances its picture, fades or
  // cuts it and closes it. The presenter's own frame timer calls it; tests call it after stepping
  // the clock.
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
  // The main window's content is held back under the splash.
  bool coversMainWindow() const { return covering_; }

 signals:
  // The splash has gone (faded out, cut, or never shown).
  void finished();

 private:
  bool mainWindowDrawn() const;
  void cover();
  void uncover();
  void putUp();
  void follow();
  void finish();

  OrlendoSplashConfig config_;
  double minimumDuration_;
  bool enabled_;
  bool reduceMotion_;
  Clock clock_;
  std::function<bool()> compositingProbe_;
  SplashViewModel viewModel_;
  QTimer frameTimer_;                   // drives tick() about once per display frame
  QPointer<QWindow> mainWindow_;        // the window being looked for or covered
  std::optional<double> attachedAt_;    // when the search began
  bool mainFrameSwapped_ = false;       // a Qt Quick main window drew a frame after attach()
  QMetaObject::Connection mainFrames_;  // until that first frame
  bool covering_ = false;               // the main window's content is hidden
  QColor mainColor_;                    // the main window's own clear colour, while covering
  bool compositing_ = false;            // decided when the splash goes up
  std::optional<double> putUpAt_;       // the splash window was shown
  std::optional<double> presentedAt_;   // the splash's first frame; never cleared
  std::unique_ptr<QQuickView> window_;  // the splash while it is up
  bool done_ = false;
};

}  // namespace norvane
