#include "splash_presenter.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSurfaceFormat>
#include <algorithm>
#include <cmath>
#include <utility>

#include "host_app_ui/models/splash_animation.h"
#include "host_app_ui/qt/compositing_manager.h"
#include "host_app_ui/qt/seconds_clock.h"
#include "host_app_ui/qt/x11_window_manager.h"
#include "splash_gradient_item.h"

namespace norvane {

namespace {

constexpr int kFrameIntervalMs = 16;
// The splash's content is clipped to the rounded corners of a window (where they can be
// translucent).
constexpr double kWindowCornerRadius = 10;

// The colour that stands for the splash where its picture is not drawn: the middle of its
// background, for its own first frame.
QColor groundColour(const OrlendoSplashConfig& config) {
  const auto& stops = config.backgroundStops;
  if (stops.empty()) return Qt::black;
  const SplashColor& c = stops[stops.size() / 2];
  return QColor(c.red, c.green, c.blue);
}

// Where `window`'s frame (title bar and borders included) lies or will lie: before the window is
// mapped, Qt knows the frame only if the window manager ran when the application started, so the
// frame the window manager published for it is read here, rounded outwards.
QRect frameOf(QWindow& window) {
  if (window.isVisible()) return window.frameGeometry();
  const auto frame = x11_window_manager::frameExtents(&window);
  if (!frame) return window.frameGeometry();
  const double scale = window.devicePixelRatio();
  const auto logical = [scale](long long device) { return int(std::ceil(device / scale)); };
  return window.geometry().marginsAdded(QMargins(logical(frame->left), logical(frame->top),
                                                 logical(frame->right), logical(frame->bottom)));
}

}  // namespace

namespace {

// The presets for QML, each a new view model the caller's engine owns.
class SplashConfigPresets : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE QObject* host(const QString& version, const QString& statusText) const {
    return new SplashViewModel(
        OrlendoSplashConfig::host(version.toStdString(), statusText.toStdString()));
  }
  Q_INVOKABLE QObject* macClient(const QString& version) const {
    return new SplashViewModel(OrlendoSplashConfig::macClient(version.toStdString()));
  }
  Q_INVOKABLE QObject* iosClient() const {
    return new SplashViewModel(OrlendoSplashConfig::iosClient());
  }
};

}  // namespace

void registerSplashQmlTypes() {
  static const bool registered = [] {
    qmlRegisterType<SplashGradientItem>("Norvane.Splash", 1, 0, "SplashGradient");
    qmlRegisterUncreatableType<SplashViewModel>("Norvane.Splash", 1, 0, "SplashViewModel",
                                                "made by the splash presenter");
    qmlRegisterSingletonType<SplashConfigPresets>(
        "Norvane.Splash", 1, 0, "OrlendoSplashConfig",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new SplashConfigPresets; });
    return true;
  }();
  (void)registered;
}

SplashPresenter::SplashPresenter(OrlendoSplashConfig config, double minimumDuration, bool enabled,
                                 SplashPresenterOptions options, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      minimumDuration_(minimumDuration),
      enabled_(enabled),
      reduceMotion_(options.reduceMotion),
      clock_(options.clock ? std::move(options.clock) : steadySecondsClock()),
      compositingProbe_(options.compositing ? std::move(options.compositing)
                                            : [] { return compositingManagerRunning(); }),
      viewModel_(config_) {
  frameTimer_.setTimerType(Qt::PreciseTimer);
  frameTimer_.setInterval(kFrameIntervalMs);
  connect(&frameTimer_, &QTimer::timeout, this, &SplashPresenter::tick);
}

SplashPresenter::~SplashPresenter() = default;

void SplashPresenter::attach(QWindow* mainWindow) {
  if (!enabled_ || attached_ || !mainWindow) return;
  attached_ = true;
  mainWindow_ = mainWindow;
  // Made natively before the splash: on a desktop without a window manager a window made later
  // lies above it.
  mainWindow->create();
  x11_window_manager::keepContentWhileCovered(mainWindow);
  if (auto* quick = qobject_cast<QQuickWindow*>(mainWindow)) {
    // Swapped on the render thread: queued here. Only the first one matters.
    mainFrames_ = connect(quick, &QQuickWindow::frameSwapped, this, [this] {
      disconnect(mainFrames_);
      mainFrameSwapped_ = true;
      tick();
    });
    // A window already on screen draws nothing new unless asked.
    quick->update();
  }
  putUp();
  frameTimer_.start();
  tick();
}

void SplashPresenter::putUp() {
  compositing_ = compositingProbe_();
  putUpAt_ = clock_();
  window_ = std::make_unique<QQuickView>();
  // Above the other windows: the main window opens after it and must open under it.
  window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                    Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
  if (compositing_) {
    QSurfaceFormat format = window_->format();
    format.setAlphaBufferSize(8);
    window_->setFormat(format);
  }
  // Without a compositor a transparent pixel is black on screen: the window is opaque and square.
  window_->setColor(compositing_ ? QColor(Qt::transparent) : groundColour(config_));
  window_->setTransientParent(mainWindow_);
  window_->setResizeMode(QQuickView::SizeRootObjectToView);
  window_->setInitialProperties({
      {"splash", QVariant::fromValue<QObject*>(&viewModel_)},
      {"reduceMotion", reduceMotion_},
      {"cornerRadius", compositing_ ? kWindowCornerRadius : 0.0},
  });
  window_->setSource(QUrl(QStringLiteral("qrc:/norvane/qml/splash/SplashView.qml")));
  // Sized once, like the main window's frame at this moment; it follows moves but not resizes.
  window_->setGeometry(frameOf(*mainWindow_));
  connect(mainWindow_, &QWindow::xChanged, window_.get(), [this] { follow(); });
  connect(mainWindow_, &QWindow::yChanged, window_.get(), [this] { follow(); });
  connect(window_.get(), &QQuickWindow::frameSwapped, this, [this] {
    if (!presentedAt_) markPresented(clock_());
  });
  // The splash stands for the main window, which has the task bar's entry once it shows (after the
  // splash's first frame): a task bar shows nothing of the host before the splash is drawn.
  x11_window_manager::keepOutOfTaskBar(window_.get());
  window_->show();
}

void SplashPresenter::setReduceMotion(bool reduce) {
  reduceMotion_ = reduce;
  if (QQuickItem* root = window_ ? window_->rootObject() : nullptr)
    root->setProperty("reduceMotion", reduce);
}

QQuickWindow* SplashPresenter::splashWindow() const {
  return window_.get();
}

void SplashPresenter::markPresented(double at) {
  presentedAt_ = at;
  letMainWindowShow();
  tick();
}

void SplashPresenter::letMainWindowShow() {
  if (std::exchange(mayShowSent_, true)) return;
  emit mainWindowMayShow();
  // A window shown and raised without a window manager lies above the splash until it is raised
  // again; before either has drawn, so nothing of the window shows.
  if (window_) window_->raise();
}

void SplashPresenter::tick() {
  if (done_ || !attached_ || !window_) return;
  const double now = clock_();
  if (!presentedAt_) {
    // A splash that cannot draw is not worth keeping the window hidden for.
    if (now - *putUpAt_ > kFirstFrameLimitSeconds) finish();
    return;
  }
  const double since = now - *presentedAt_;
  if (!mainDrawnAt_ && (mainWindowDrawn() || since > minimumDuration_ + kFirstFrameLimitSeconds))
    mainDrawnAt_ = now;
  QQuickItem* root = window_->rootObject();
  if (root) root->setProperty("elapsed", since);
  // Whole until the window has drawn under it; its end runs from then.
  if (!mainDrawnAt_ && since >= minimumDuration_) {
    if (root) root->setOpacity(1);
    return;
  }
  const double held =
      mainDrawnAt_ ? std::max(0.0, *mainDrawnAt_ - *presentedAt_ - minimumDuration_) : 0;
  const double fade = compositing_ ? kSplashFadeDuration : 0;
  if (splashWindowPhaseAt(since - held, minimumDuration_, fade) == SplashWindowPhase::finished) {
    finish();
    return;
  }
  if (root) root->setOpacity(splashWindowOpacityAt(since - held, minimumDuration_, fade));
}

bool SplashPresenter::mainWindowDrawn() {
  if (!mainWindow_ || !mainWindow_->isVisible()) return false;
  if (qobject_cast<QQuickWindow*>(mainWindow_.data())) return mainFrameSwapped_;
  return mainWindow_->isExposed();
}

void SplashPresenter::follow() {
  if (mainWindow_ && window_) window_->setPosition(mainWindow_->frameGeometry().topLeft());
}

void SplashPresenter::finish() {
  done_ = true;
  frameTimer_.stop();
  disconnect(mainFrames_);
  letMainWindowShow();
  if (window_) {
    window_->close();
    window_.reset();
  }
  emit finished();
}

}  // namespace norvane

#include "splash_presenter.moc"
