#include "splash_presenter.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSurfaceFormat>

#include "host_app_ui/models/splash_animation.h"
#include "splash_gradient_item.h"

namespace norvane {

namespace {

constexpr int kFrameIntervalMs = 16;
// The splash's content is clipped to the rounded corners of a window.
constexpr double kWindowCornerRadius = 10;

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
                                 Clock clock, bool reduceMotion, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      minimumDuration_(minimumDuration),
      enabled_(enabled),
      reduceMotion_(reduceMotion),
      clock_(clock ? std::move(clock) : steadyClock()),
      viewModel_(config_) {
  frameTimer_.setTimerType(Qt::PreciseTimer);
  frameTimer_.setInterval(kFrameIntervalMs);
  connect(&frameTimer_, &QTimer::timeout, this, &SplashPresenter::tick);
}

SplashPresenter::~SplashPresenter() = default;

void SplashPresenter::attach(QWindow* mainWindow) {
  if (!enabled_ || attachedAt_ || !mainWindow) return;
  mainWindow_ = mainWindow;
  attachedAt_ = clock_();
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
    // Found: the splash waits for the window's first frame, however long the renderer takes.
    if (mainWindowDrawn()) putUp();
    return;
  }
  if (!presentedAt_) return;  // until the splash's own first frame
  const double since = now - *presentedAt_;
  if (splashWindowPhaseAt(since, minimumDuration_) == SplashWindowPhase::finished) {
    finish();
    return;
  }
  if (QQuickItem* root = window_->rootObject()) {
    root->setProperty("elapsed", since);
    root->setOpacity(splashWindowOpacityAt(since, minimumDuration_));
  }
}

bool SplashPresenter::mainWindowDrawn() const {
  if (qobject_cast<QQuickWindow*>(mainWindow_.data())) return mainFrameSwapped_;
  return mainWindow_->isExposed();
}

void SplashPresenter::putUp() {
  window_ = std::make_unique<QQuickView>();
  window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                    Qt::WindowDoesNotAcceptFocus);
  QSurfaceFormat format = window_->format();
  format.setAlphaBufferSize(8);
  window_->setFormat(format);
  window_->setColor(Qt::transparent);
  window_->setTransientParent(mainWindow_);
  window_->setResizeMode(QQuickView::SizeRootObjectToView);
  window_->setInitialProperties({
      {"splash", QVariant::fromValue<QObject*>(&viewModel_)},
      {"reduceMotion", reduceMotion_},
      {"cornerRadius", kWindowCornerRadius},
  });
  window_->setSource(QUrl(QStringLiteral("qrc:/norvane/qml/splash/SplashView.qml")));
  // Sized once, like the main window at this moment; it follows moves but not resizes.
  window_->setGeometry(mainWindow_->frameGeometry());
  connect(mainWindow_, &QWindow::xChanged, window_.get(), [this] { follow(); });
  connect(mainWindow_, &QWindow::yChanged, window_.get(), [this] { follow(); });
  connect(window_.get(), &QQuickWindow::frameSwapped, this, [this] {
    if (presentedAt_) return;
    presentedAt_ = clock_();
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
  if (window_) {
    window_->close();
    window_.reset();
  }
  emit finished();
}

}  // namespace norvane

#include "splash_presenter.moc"
