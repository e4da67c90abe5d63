#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "async/observable.h"
#include "discovery/bonjour_discovery_protocols.h"
#include "host_app/session/session_phase.h"
#include "host_app/shell/host_action_queue.h"
#include "host_app_ui/models/host_window_close_behavior_controller.h"
#include "host_app_ui/qt/observable_bridge.h"
#include "host_app_ui/qt/splash_presenter.h"
#include "permissions/friendly_permission_status.h"

class QQmlEngine;
class QQuickView;
class QSystemTrayIcon;

namespace norvane {

class HostAppEnvironment;
class HostEnvironmentObject;
class HostMenuBarContent;
class HostMenuBarContentObject;
class QtTimerSource;
class QuickHostWindow;
class DesktopAccessibilitySettings;
class DesktopActiveWindow;
class FirstWindowPlacement;

// What the desktop application reads from and hands to the core. The subscriptions and `perform`
// run on `core`; the rest on the GUI thread. from() wires a real environment; tests give their
// own observables.
struct HostDesktopSources {
  asio::any_io_executor core;
  std::shared_ptr<HostSettingsStore> settings;
  std::function<Observable<SessionPhase>::Subscription()> phaseUpdates;
  std::function<Observable<std::optional<std::string>>::Subscription()> clientNameUpdates;
  std::function<Observable<std::vector<FriendlyPermissionStatus>>::Subscription()>
      permissionUpdates;
  // The Bonjour advertisement's state; none: the panel takes it as advertised.
  std::function<Observable<DiscoveryAdvertiserStatus>::Subscription()> advertiserUpdates;
  std::function<bool()> hasBlockers;  // a required permission is denied (any thread)
  std::function<void(HostAction)> perform;
  std::function<std::optional<std::string>()> lanAddress;
  // What the main window's views are given (through a HostEnvironmentObject); none: the window
  // shows its placeholder.
  std::shared_ptr<HostAppEnvironment> environment;
  // Asks whether the desktop widget is installed (stored for the next launch); the answer
  // comes later on the core, and only when the check could run.
  std::function<void(std::function<void(bool installed)>)> checkWidgetInstalled;

  static HostDesktopSources from(const std::shared_ptr<HostAppEnvironment>& environment);
};

// The desktop application in the host's process: the tray icon and its panel, and the main
// window, open at launch under its splash unless the desktop widget is installed (then the
// widget and the tray are the way in), hidden and never closed by the window controller. It follows
// the core's state and hands user actions back without waiting. Create it on the GUI thread after
// the QApplication.
class HostDesktopApplication : public QObject {
  Q_OBJECT

 public:
  // `splashOptions`: the launch splash's clock and motion (tests hold it up on a clock of their
  // own).
  explicit HostDesktopApplication(HostDesktopSources sources, QObject* parent = nullptr,
                                  SplashPresenterOptions splashOptions = {});
  ~HostDesktopApplication() override;

  // A second launch asked for the window ("reopen"): brings the main window front. Action URLs
  // handed over by a launch neither show nor hide it.
  void reopen();

  // The application came to the front: the widget check, and the window put away when the
  // widget is installed and the user did not ask for the window.
  void applicationDidBecomeActive();

  // The tray panel opens under (or over) the icon with the keyboard and the pointer, and closes
  // on a press outside it, on Escape, when it loses the focus or another window becomes active,
  // and by the icon again.
  void showPanel();
  void hidePanel();

  QQuickView* mainWindow() const;
  QQuickView* panel() const;
  QSystemTrayIcon* trayIcon() const;
  HostWindowCloseBehaviorController& windowController() const { return *controller_; }
  HostMenuBarContentObject* menuBarContent() const;
  // The launch splash over the main window; null when the widget was installed at launch.
  SplashPresenter* splash() const { return splash_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void publishState();
  void openDashboard();
  void hideWindows();
  void createTray();
  // The press on the icon that opened the panel is still held (and so set off what happens now).
  bool openingPressHeld();
  // The open panel no longer has the focus: it closes, unless the press that opened it moved it.
  void panelLostFocus();
  // The window manager made `window` the active window (0: none).
  void activeWindowChanged(quint32 window);
  void followDesktopAccessibility();

  HostDesktopSources sources_;
  std::shared_ptr<QtTimerSource> timers_;
  std::shared_ptr<HostWindowCloseBehaviorController> controller_;
  // One engine for every view: the palette singleton belongs to one engine at a time.
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickView> mainWindow_;
  std::shared_ptr<QuickHostWindow> mainWindowAdapter_;
  std::unique_ptr<QQuickView> panel_;
  bool panelWasActive_ = false;  // the open panel has had the focus (losing it closes it)
  bool openingPress_ = false;    // opened by a press on the icon, not yet seen released
  std::unique_ptr<DesktopActiveWindow> activeWindow_;
  quint32 activeAtOpen_ = 0;  // the active window as the panel opened
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<FirstWindowPlacement> placement_;
  std::unique_ptr<SplashPresenter> splash_;
  std::unique_ptr<DesktopAccessibilitySettings> accessibility_;
  std::shared_ptr<HostMenuBarContent> contentModel_;
  QPointer<HostMenuBarContentObject> content_;
  QPointer<HostEnvironmentObject> environment_;  // a child; none without an environment
  SessionPhase phase_ = SessionPhase::idle;
  bool launching_ = true;  // the host has not left idle since launch: its start is under way
  std::optional<std::string> clientName_;
  bool hasBlockers_ = false;
  DiscoveryAdvertiserStatus advertisement_;
  std::vector<ObservableBridge> bridges_;
};

}  // namespace norvane
