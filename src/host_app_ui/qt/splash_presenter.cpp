#include "splash_presenter.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSurfaceFormat>

#include "host_app_ui/models/splash_animation.h"
#include "host_app_ui/qt/compositing_manager.h"
#include "splash_gradient_item.h"

namespace norvane {

namespace {

constexpr int kFrameIntervalMs = 16;
// The splash's content is clipped to the rounded corners of a window (where they can be
// translucent).
constexpr double kWindowCornerRadius = 10;

// The colour that stands for the splash where its picture is not drawn: the middle of its
// background, for the main window held back under it and the splash's own first frame.
QColor groundColour(const OrlendoSplashConfig& config) {
  const auto& stops = config.backgroundStops;
  if (stops.empty()) return Qt::black;
  const SplashColor& c = stops[stops.size() / 2];
  return QColor(c.red, c.green, c.blue);
}

SplashPresenter::Clock steadyClock() {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer] { return static_cast<double>(timer->nsecsElapsed()) / 1e9; };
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
      clock_(options.clock ? std::move(options.clock) : steadyClock()),
      compositingProbe_(options.compositing ? std::move(options.compositing)
                                            : [] { return compositingManagerRunning(); }),
      viewModel_(config_) {
  frameTimer_.setTimerType(Qt::PreciseTimer);
  frameTimer_.setInterval(kFrameIntervalMs);
  connect(&frameTimer_, &QTimer::timeout, this, &SplashPresenter::tick);
}

SplashPresenter::~SplashPresenter() {
  uncover();
}

void SplashPresenter::attach(QWindow* mainWindow) {
  if (!enabled_ || attachedAt_ || !mainWindow) return;
  mainWindow_ = mainWindow;
  attachedAt_ = clock_();
  if (auto* quick = qobject_cast<QQuickWindow*>(mainWindow)) {
    cover();
    // Swapped on the render thread: queued here. Only the first one matters.
    mainFrames_ = connect(quick, &QQuickWindow::frameSwapped, this, [this] {
      disconnect(mainFrames_);
      mainFrameSwapped_ = true;
      tick();
    });
    // A window already on screen draws nothing new unless asked.
    quick->update();
  }
  frameTimer_.start();
  tick();
}

void SplashPresenter::setReduceMotion(bool reduce) {
  reduceMotion_ = reduce;
  if (QQuickItem* root = window_ ? window_->rootObject() : nullptr)
    root->setProperty("reduceMotion", reduce);
}

QQuickWindow* SplashPresenter::splashWindow() const {
  return window_.get();
}

void SplashPresenter::tick() {
  if (done_ || !attachedAt_) return;
  const double now = clock_();
  if (!window_) {
    if (!mainWindow_ || !mainWindow_->isVisible()) {
      if (now - *attachedAt_ > kWindowSearchSeconds) finish();
      return;
    }
    // Found: the splash waits for the window's first frame, which is only the ground colour.
    if (mainWindowDrawn()) putUp();
    return;
  }
  if (!presentedAt_) {
    // A splash that cannot draw is not worth keeping the window's content hidden for.
    if (now - *putUpAt_ > kFirstFrameLimitSeconds) finish();
    return;
  }
  const double since = now - *presentedAt_;
  const double fade = compositing_ ? kSplashFadeDuration : 0;
  if (splashWindowPhaseAt(since, minimumDuration_, fade) == SplashWindowPhase::finished) {
    finish();
    return;
  }
  if (QQuickItem* root = window_->rootObject()) {
    root->setProperty("elapsed", since);
    root->setOpacity(splashWindowOpacityAt(since, minimumDuration_, fade));
  }
}

bool SplashPresenter::mainWindowDrawn() const {
  if (qobject_cast<QQuickWindow*>(mainWindow_.data())) return mainFrameSwapped_;
  return mainWindow_->isExposed();
}

void SplashPresenter::cover() {
  auto* quick = qobject_cast<QQuickWindow*>(mainWindow_.data());
  if (!quick || covering_) return;
  covering_ = true;
  mainColor_ = quick->color();
  quick->setColor(groundColour(config_));
  // Not drawn, yet still visible to focus: the item that has the keyboard keeps it.
  quick->contentItem()->setOpacity(0);
}

void SplashPresenter::uncover() {
  if (!covering_) return;
  covering_ = false;
  if (auto* quick = qobject_cast<QQuickWindow*>(mainWindow_.data())) {
    quick->setColor(mainColor_);
    quick->contentItem()->setOpacity(1);
  }
}

void SplashPresenter::putUp() {
  compositing_ = compositingProbe_();
  putUpAt_ = clock_();
  window_ = std::make_unique<QQuickView>();
  window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                    Qt::WindowDoesNotAcceptFocus);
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
  // Sized once, like the main window at this moment; it follows moves but not resizes.
  window_->setGeometry(mainWindow_->frameGeometry());
  connect(mainWindow_, &QWindow::xChanged, window_.get(), [this] { follow(); });
  connect(mainWindow_, &QWindow::yChanged, window_.get(), [this] { follow(); });
  connect(window_.get(), &QQuickWindow::frameSwapped, this, [this] {
    if (presentedAt_) return;
    presentedAt_ = clock_();
    // The splash is on screen over the window: the window's content may draw under it.
    uncover();
    tick();
  });
  window_->show();
  window_->raise();
}

void SplashPresenter::follow() {
  if (mainWindow_ && window_) window_->setPosition(mainWindow_->frameGeometry().topLeft());
}

void SplashPresenter::finish() {
  done_ = true;
  frameTimer_.stop();
  disconnect(mainFrames_);
  uncover();
  if (window_) {
    window_->close();
    window_.reset();
  }
  emit finished();
}

}  // namespace norvane

#include "splash_presenter.moc"
