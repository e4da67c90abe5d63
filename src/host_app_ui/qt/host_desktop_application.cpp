#include "host_app_ui/qt/host_desktop_application.h"
#include "host_app/session/host_session_coordinator.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>

#include "async/executors.h"
#include "host_app/shell/discovery_advertiser_view_model.h"
#include "host_app/shell/host_action_queue.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app/shell/host_permissions_view_model.h"
#include "host_app/shell/trust_prompt_controller.h"
#include "host_app_ui/models/host_menu_bar_content.h"
#include "host_app_ui/models/host_splash_status.h"
#include "host_app_ui/models/splash_config.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/desktop_accessibility_settings.h"
#include "host_app_ui/qt/desktop_active_window.h"
#include "host_app_ui/qt/first_window_placement.h"
#include "host_app_ui/qt/host_app_logo.h"
#include "host_app_ui/qt/host_environment_object.h"
#include "host_app_ui/qt/host_menu_bar_content_object.h"
#include "host_app_ui/qt/host_view_types.h"
#include "host_app_ui/qt/qt_timer_source.h"
#include "host_app_ui/qt/quick_host_window.h"
#include "host_app_ui/qt/return_key_activation.h"
#include "host_app_ui/qt/splash_presenter.h"
#include "host_app_ui/qt/ui_clipboard.h"
#include "logging/logger.h"

namespace norvane {

namespace {

constexpr int kTrayIconSize = 18;
constexpr QSize kMainWindowSize{720, 520};
constexpr const char* kShellViewPath = ":/norvane/qml/shell/HostShellView.qml";
constexpr const char* kPlaceholderViewPath = ":/norvane/qml/shell/HostMainWindow.qml";
const QString kDesktopSettingsConnection = QStringLiteral("norvane-desktop-settings");

// Below the icon when it sits in the upper half of its screen, else above; kept on the screen.
QPoint panelPosition(const QRect& icon, const QSize& panel, const QRect& screen) {
  int x = icon.center().x() - panel.width() / 2;
  int y = icon.center().y() < screen.center().y() ? icon.bottom() + 1 : icon.top() - panel.height();
  x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - panel.width()));
  y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - panel.height()));
  return {x, y};
}

// The session bus this process was started on, or the user's bus in the runtime folder. Never a
// bus launched on demand: a fresh bus has no portal to ask.
QString sessionBusAddress() {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!address.isEmpty()) return address;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFile::exists(runtime + QStringLiteral("/bus")))
    return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
  return {};
}

}  // namespace

HostDesktopSources HostDesktopSources::from(
    const std::shared_ptr<HostAppEnvironment>& environment) {
  HostDesktopSources sources;
  sources.core = environment->mainExecutor().executor();
  sources.settings = environment->settings();
  auto coordinator = environment->sessionCoordinator();
  auto permissions = environment->permissionsViewModel();
  sources.phaseUpdates = [coordinator] { return coordinator->phaseUpdates(); };
  sources.clientNameUpdates = [coordinator] { return coordinator->connectedClientNameUpdates(); };
  sources.permissionUpdates = [permissions] { return permissions->statusesUpdates(); };
  sources.advertiserUpdates = [advertiser = environment->discoveryAdvertiserViewModel()] {
    return advertiser->statusUpdates();
  };
  sources.hasBlockers = [permissions] { return !permissions->blockers().empty(); };
  sources.perform = [queue = environment->actionQueue()](HostAction action) {
    queue->submit(action);
  };
  sources.environment = environment;
  sources.lanAddress = [] {
    return HostMenuBarContent::preferredLANAddress(readInterfaceEntries());
  };
  sources.checkWidgetInstalled = [weak =
                                      std::weak_ptr(environment)](std::function<void(bool)> done) {
    if (auto env = weak.lock()) env->refreshWidgetInstallSuppression(done);
  };
  return sources;
}

HostDesktopApplication::HostDesktopApplication(HostDesktopSources sources, QObject* parent,
                                               SplashPresenterOptions splashOptions)
    : QObject(parent),
      sources_(std::move(sources)),
      timers_(std::make_shared<QtTimerSource>()),
      controller_(std::make_shared<HostWindowCloseBehaviorController>(sources_.settings, timers_)) {
  registerHostViewQmlTypes();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Task bars and window lists show the application's own icon and match its windows to the
  // norvane-host.desktop entry.
  QGuiApplication::setWindowIcon(applicationIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("norvane-host"));

  contentModel_ = std::make_shared<HostMenuBarContent>(
      timers_,
      [](const std::string& text) {
        UiClipboard::instance().setText(QString::fromStdString(text));
      },
      sources_.lanAddress);
  HostMenuBarContentObject::Actions actions;
  actions.perform = [core = sources_.core, perform = sources_.perform](HostAction action) {
    postToCore(core, [perform, action] { perform(action); });
  };
  actions.openDashboard = [this] { openDashboard(); };
  actions.hide = [this] { hideWindows(); };
  actions.quit = [] { QCoreApplication::quit(); };
  content_ = new HostMenuBarContentObject(contentModel_, std::move(actions), this);

  engine_ = std::make_unique<QQmlEngine>();
  engine_->rootContext()->setContextProperty("menuBarContent", content_.data());
  if (sources_.environment) {
    HostEnvironmentObjectOptions options;
    // The compact card's hide is the controller's: with the widget installed it also withdraws
    // the user's request for the window, as closing it does.
    options.hideWindow = [this] { controller_->hideWindow(); };
    environment_ = new HostEnvironmentObject(sources_.environment, std::move(options), this);
    engine_->rootContext()->setContextProperty("environment", environment_.data());
  }
  mainWindow_ = std::make_unique<QQuickView>(engine_.get(), nullptr);
  mainWindow_->setTitle(QStringLiteral("Norvane Host"));
  mainWindow_->setResizeMode(QQuickView::SizeRootObjectToView);
  mainWindow_->resize(kMainWindowSize);
  mainWindowAdapter_ = std::make_shared<QuickHostWindow>(
      mainWindow_.get(),
      [this](QuickHostWindow& window) { controller_->windowShouldClose(window); });
  // The window's appearance is the palette's: one appearance for the whole application.
  connect(mainWindowAdapter_.get(), &QuickHostWindow::darkAppearanceChanged, this,
          [this] { AppColor::instance().setDark(mainWindowAdapter_->darkAppearance()); });
  mainWindow_->rootContext()->setContextProperty("hostWindow", mainWindowAdapter_.get());
  // The root view needs the environment; the placeholder stands in until both are there.
  const bool showShell = environment_ && QFile::exists(QString::fromLatin1(kShellViewPath));
  // The root view declares its own `environment`, which hides the context property of that name.
  if (showShell)
    mainWindow_->setInitialProperties(
        {{QStringLiteral("environment"), QVariant::fromValue<QObject*>(environment_.data())}});
  mainWindow_->setSource(
      QUrl(QStringLiteral("qrc") +
           QString::fromLatin1(showShell ? kShellViewPath : kPlaceholderViewPath)));
  controller_->setPendingCompact(HostWindowCloseBehaviorController::PendingMode{
      false, {double(kMainWindowSize.width()), double(kMainWindowSize.height())}});
  controller_->attach(mainWindowAdapter_);

  panel_ = std::make_unique<QQuickView>(engine_.get(), nullptr);
  // A popup: frameless and above the rest. It closes as a tray menu does: on a press anywhere
  // else, on Escape, and when another window takes the focus (see eventFilter).
  panel_->setFlags(Qt::Popup | Qt::FramelessWindowHint);
  panel_->setColor(Qt::transparent);
  panel_->installEventFilter(this);
  connect(panel_.get(), &QWindow::activeChanged, this, [this] {
    if (panel_->isActive()) panelWasActive_ = true;
    panelLostFocus();
  });
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { panelLostFocus(); });
  // Under a window manager the popup never gets the X focus (it does not manage the popup), so
  // it never loses it either: another window becoming active is seen on the root window.
  activeWindow_ = std::make_unique<DesktopActiveWindow>(std::string());
  connect(activeWindow_.get(), &DesktopActiveWindow::changed, this,
          [this](quint32 window) { activeWindowChanged(window); });
  panel_->setResizeMode(QQuickView::SizeViewToRootObject);
  panel_->setSource(QUrl(QStringLiteral("qrc:/norvane/qml/shell/HostMenuBarContent.qml")));
  for (auto* view : {mainWindow_.get(), panel_.get()}) {
    for (const auto& error : view->errors())
      Logger("com.quellbrook.host", "Desktop").error("QML: %s", qPrintable(error.toString()));
    ReturnKeyActivation::install(view);
  }

  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) applicationDidBecomeActive();
  });

  follow();
  // The main window opens at launch, under the splash, unless the widget is installed; the
  // splash is decided once, from what is stored now. The window shows only once it has its first
  // place and the splash is on screen over it: nothing of it ever shows before the splash.
  const bool widgetInstalled =
      sources_.settings &&
      sources_.settings->boolean(HostWindowCloseBehaviorController::kWidgetInstalledKey)
          .value_or(false);
  registerSplashQmlTypes();
  splash_ = std::make_unique<SplashPresenter>(
      OrlendoSplashConfig::host(hostSplashVersionText(HostAppEnvironment::kAppVersion),
                                kHostSplashStatusText),
      kHostSplashMinimumDuration, !widgetInstalled, std::move(splashOptions));
  publishState();  // the splash says what is known now, and follows every change
  placement_ = std::make_unique<FirstWindowPlacement>(
      WindowSize{double(kMainWindowSize.width()), double(kMainWindowSize.height())},
      HostWindowCloseBehaviorController::fullMinimumSize);
  mainWindowAdapter_->holdShowing();
  connect(splash_.get(), &SplashPresenter::mainWindowMayShow, mainWindowAdapter_.get(),
          &QuickHostWindow::releaseShowing);
  connect(placement_.get(), &FirstWindowPlacement::placed, this, [this, widgetInstalled] {
    if (widgetInstalled)
      mainWindowAdapter_->releaseShowing();
    else
      splash_->attach(mainWindow_.get());
  });
  createTray();
  if (!widgetInstalled) mainWindowAdapter_->makeKeyAndOrderFront();
  placement_->place(mainWindow_.get());
  followDesktopAccessibility();
}

void HostDesktopApplication::followDesktopAccessibility() {
  accessibility_ = std::make_unique<DesktopAccessibilitySettings>(
      QDBusConnection::connectToBus(sessionBusAddress(), kDesktopSettingsConnection),
      std::string());
  const auto apply = [this] {
    AppColor::instance().setReduceTransparency(accessibility_->reduceTransparency());
    AppColor::instance().setReduceMotion(accessibility_->reduceMotion());
    splash_->setReduceMotion(accessibility_->reduceMotion());
  };
  connect(accessibility_.get(), &DesktopAccessibilitySettings::changed, this, apply);
  apply();  // what the settings manager said already
}

void HostDesktopApplication::applicationDidBecomeActive() {
  // The widget check answers later; what is stored now decides at once.
  if (sources_.checkWidgetInstalled) {
    QPointer<HostDesktopApplication> self(this);
    postToCore(sources_.core, [check = sources_.checkWidgetInstalled, self] {
      check([self](bool installed) {
        if (!installed) return;
        QMetaObject::invokeMethod(
            qApp,
            [self] {
              if (!self) return;
              self->controller_->setSuppressWindow(true);
              self->controller_->hideWindowIfSuppressed(self->mainWindowAdapter_);
            },
            Qt::QueuedConnection);
      });
    });
  }
  controller_->applicationDidBecomeActive();
}

HostDesktopApplication::~HostDesktopApplication() {
  bridges_.clear();  // no state arrives while the windows go
  tray_.reset();
  placement_.reset();
  splash_.reset();
  activeWindow_.reset();
  accessibility_.reset();
  QDBusConnection::disconnectFromBus(kDesktopSettingsConnection);
  // The views go before the objects their bindings read.
  mainWindowAdapter_->detach();
  panel_.reset();
  mainWindow_.reset();
}

void HostDesktopApplication::follow() {
  bridges_.push_back(ObservableBridge::follow(sources_.core, this, sources_.phaseUpdates,
                                              [this](SessionPhase phase) {
                                                phase_ = phase;
                                                publishState();
                                              }));
  bridges_.push_back(ObservableBridge::follow(sources_.core, this, sources_.clientNameUpdates,
                                              [this](std::optional<std::string> name) {
                                                clientName_ = std::move(name);
                                                publishState();
                                              }));
  bridges_.push_back(ObservableBridge::follow(sources_.core, this, sources_.permissionUpdates,
                                              [this](const std::vector<FriendlyPermissionStatus>&) {
                                                hasBlockers_ =
                                                    sources_.hasBlockers && sources_.hasBlockers();
                                                publishState();
                                              }));
  if (sources_.advertiserUpdates)
    bridges_.push_back(ObservableBridge::follow(sources_.core, this, sources_.advertiserUpdates,
                                                [this](DiscoveryAdvertiserStatus status) {
                                                  advertisement_ = std::move(status);
                                                  publishState();
                                                }));
}

void HostDesktopApplication::publishState() {
  const auto* failed = std::get_if<DiscoveryAdvertiserStatus::Failed>(&advertisement_.value);
  content_->setState(
      {phase_, hasBlockers_, clientName_, failed != nullptr, failed ? failed->reason : ""});
  if (phase_ != SessionPhase::idle) launching_ = false;
  if (splash_)
    splash_->setStatus(
        hostSplashStatus(phase_, hasBlockers_, advertisementState(advertisement_), launching_));
}

void HostDesktopApplication::createTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Without a tray nothing else could bring the window back: show it and keep running.
    Logger("com.quellbrook.host", "Desktop")
        .info("No system tray on this desktop: showing the main window");
    controller_->bringExistingWindowFront();
    return;
  }
  tray_ = std::make_unique<QSystemTrayIcon>();
  // Drawn for any panel colour; the 2x copy keeps it sharp on a scaled panel.
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0})
    icon.addPixmap(QPixmap::fromImage(makeTrayIcon(kTrayIconSize, ratio)));
  tray_->setIcon(icon);
  tray_->setToolTip(QStringLiteral("Norvane Host"));
  // Every press on the icon toggles the panel. Qt reports a press soon after the one that closed
  // the panel (which the panel took, not the icon) as a double click only.
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context &&
                reason != QSystemTrayIcon::DoubleClick)
              return;
            if (panel_->isVisible())
              hidePanel();
            else
              showPanel();
          });
  tray_->show();
}

void HostDesktopApplication::showPanel() {
  content_->refresh();
  const QRect icon = tray_ ? tray_->geometry() : QRect();
  QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QSize size = panel_->rootObject() ? panel_->rootObject()->size().toSize() : panel_->size();
  const QRect anchor =
      icon.isValid() ? icon : QRect(screen->availableGeometry().topRight(), QSize(1, 1));
  panel_->setPosition(panelPosition(anchor, size, screen->availableGeometry()));
  panelWasActive_ = false;
  activeAtOpen_ = activeWindow_->read();
  // Opened by a press on the icon: until its release, what that press sets off is not the user
  // going elsewhere.
  openingPress_ = QGuiApplication::mouseButtons() != Qt::NoButton;
  panel_->show();
  panel_->requestActivate();
  // As a menu does, it takes every press and key while open: a press outside it closes it
  // instead of reaching the window or the icon under the pointer.
  panel_->setKeyboardGrabEnabled(true);
  panel_->setMouseGrabEnabled(true);
}

void HostDesktopApplication::hidePanel() {
  panel_->setMouseGrabEnabled(false);
  panel_->setKeyboardGrabEnabled(false);
  panel_->hide();
}

bool HostDesktopApplication::openingPressHeld() {
  // The panel may never see the release: a click as quick as xdotool's is released before the
  // panel has the pointer, so the release goes to the icon. The server says whether it happened.
  if (openingPress_ && !activeWindow_->pointerButtonHeld()) openingPress_ = false;
  return openingPress_;
}

void HostDesktopApplication::panelLostFocus() {
  // The press that opens the panel on the icon may move the focus on its way: a change before
  // its release is that press, not the user going elsewhere (a press elsewhere is the panel's).
  if (!panelWasActive_ || !panel_->isVisible() || panel_->isActive() || openingPressHeld()) return;
  hidePanel();
}

void HostDesktopApplication::activeWindowChanged(quint32 window) {
  // As a menu closes when the user goes to another window. Nothing active (the active window went
  // away) is not going elsewhere, nor is the press that opens the panel.
  if (!panel_->isVisible() || window == 0 || window == activeAtOpen_ || window == panel_->winId() ||
      openingPressHeld())
    return;
  hidePanel();
}

bool HostDesktopApplication::eventFilter(QObject* watched, QEvent* event) {
  if (watched != panel_.get() || !panel_->isVisible()) return false;
  // A press comes after the release of the one that opened the panel, wherever that went.
  if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)
    openingPress_ = false;
  if (event->type() == QEvent::MouseButtonPress) {
    const QPointF at = static_cast<QMouseEvent*>(event)->position();
    if (QRectF(QPointF(0, 0), QSizeF(panel_->size())).contains(at)) return false;
    hidePanel();
    return true;
  }
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    hidePanel();
    return true;
  }
  return false;
}

void HostDesktopApplication::openDashboard() {
  hidePanel();
  controller_->setUserRequestedShow(true);
  // The main window exists for the life of the application, so it is always found.
  controller_->bringExistingWindowFront({mainWindowAdapter_});
}

void HostDesktopApplication::hideWindows() {
  hidePanel();
  mainWindowAdapter_->orderOut();
}

void HostDesktopApplication::reopen() {
  controller_->bringExistingWindowFront({mainWindowAdapter_});
}

QQuickView* HostDesktopApplication::mainWindow() const {
  return mainWindow_.get();
}
QQuickView* HostDesktopApplication::panel() const {
  return panel_.get();
}
QSystemTrayIcon* HostDesktopApplication::trayIcon() const {
  return tray_.get();
}
HostMenuBarContentObject* HostDesktopApplication::menuBarContent() const {
  return content_;
}

}  // namespace norvane
