// The desktop shell on the test program's Xvfb with `trayer` as the system tray: the tray icon, the
// panel's row for each phase (driven through the core's observables on a core thread of its own),
// its buttons clicked with xdotool, the main window hidden instead of closed, and the real
// norvane-host brought back by a second launch.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "../../app/e2e_support.h"
#include "../../capture_engine/xvfb_display.h"
#include "../../host_app/linux/private_bus.h"
#include "../../host_app/services/temporary_folder.h"
#include "../process_events_until.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/host_desktop_application.h"
#include "host_app_ui/qt/host_menu_bar_content_object.h"
#include "host_app_ui/qt/splash_presenter.h"
#include "shared_utilities/private_files.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;
using e2e::Process;

// The core: a thread running its own executor, the observables the shell follows, and a record of
// the actions handed to it.
class FakeCore {
 public:
  FakeCore() : thread_([this] { io_.run(); }) {}
  ~FakeCore() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  HostDesktopSources sources(std::shared_ptr<HostSettingsStore> settings) {
    HostDesktopSources s;
    s.core = io_.get_executor();
    s.settings = std::move(settings);
    s.phaseUpdates = [this] { return phase.subscribe(); };
    s.clientNameUpdates = [this] { return clientName.subscribe(); };
    s.permissionUpdates = [this] { return statuses.subscribe(); };
    s.advertiserUpdates = [this] { return advertisement.subscribe(); };
    s.hasBlockers = [this] {
      for (const auto& row : statuses.get())
        if (row.isRequired && row.authorizationState == PermissionAuthorizationState::denied)
          return true;
      return false;
    };
    s.perform = [this](HostAction action) {
      std::lock_guard lock(mutex_);
      actions_.push_back(action);
    };
    s.lanAddress = [] { return std::optional<std::string>("192.0.2.10"); };
    return s;
  }

  std::vector<HostAction> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }

  Observable<SessionPhase> phase{SessionPhase::idle};
  Observable<std::optional<std::string>> clientName{std::nullopt};
  Observable<std::vector<FriendlyPermissionStatus>> statuses;
  Observable<DiscoveryAdvertiserStatus> advertisement{
      DiscoveryAdvertiserStatus::advertised("studio", "studio._orlendo._tcp.local.:9471")};

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<HostAction> actions_;
};

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new testing::TemporaryFolder;
    trayer_ = new Process(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
        {}, root_->path() / "trayer.log");
    processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
  }
  static void TearDownTestSuite() {
    delete trayer_;
    delete root_;
  }

  void SetUp() override {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "trayer did not take the tray";
    // The panel's tests want no window or splash over the screen: the widget keeps them away.
    settings_->set(HostWindowCloseBehaviorController::kWidgetInstalledKey, true);
    app_ = std::make_unique<HostDesktopApplication>(core_.sources(settings_));
  }
  void TearDown() override { app_.reset(); }

  QQuickItem* panelItem(const char* name) const {
    return app_->panel()->rootObject()->findChild<QQuickItem*>(name);
  }
  QString panelText(const char* name) const {
    auto* item = panelItem(name);
    return item ? item->property("text").toString() : QString("<no %1>").arg(name);
  }
  // A real click at the item's centre, through the X server.
  static void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    ASSERT_EQ(e2e::capture("xdotool mousemove " + std::to_string(at.x()) + " " +
                           std::to_string(at.y()) + " click 1 2>&1"),
              "");
  }
  void openPanel() {
    app_->showPanel();
    ASSERT_TRUE(processEventsUntil([&] { return app_->panel()->isExposed(); }));
  }

  static inline testing::TemporaryFolder* root_ = nullptr;
  static inline Process* trayer_ = nullptr;
  testing::TemporaryFolder settingsFolder_;
  std::shared_ptr<HostSettingsStore> settings_ =
      std::make_shared<HostSettingsStore>(settingsFolder_.path());
  FakeCore core_;
  std::unique_ptr<HostDesktopApplication> app_;
};

TEST_F(ShellTest, TheTrayIconSitsInTheTrayAndTheWindowOpensUnderTheSplash) {
  app_.reset();
  settings_->set(HostWindowCloseBehaviorController::kWidgetInstalledKey, false);
  app_ = std::make_unique<HostDesktopApplication>(core_.sources(settings_));
  auto* tray = app_->trayIcon();
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->isVisible());
  EXPECT_FALSE(tray->icon().isNull());
  // trayer docks the icon in its panel at the top right of the 1600-wide screen.
  EXPECT_TRUE(processEventsUntil([&] { return tray->geometry().x() > 1000; }))
      << tray->geometry().x();
  EXPECT_LT(tray->geometry().y(), 24);
  EXPECT_TRUE(processEventsUntil([&] { return app_->mainWindow()->isExposed(); }));
  ASSERT_NE(app_->splash(), nullptr);
  EXPECT_TRUE(processEventsUntil([&] { return app_->splash()->presented(); }));
  EXPECT_FALSE(app_->windowController().userRequestedShow()) << "opened by the launch, not asked";
}

// With the widget installed the widget and the tray are the way in: no window and no splash at
// launch. An activation whose widget check finds a widget the settings did not know of yet puts
// the window that opened at launch away.
TEST_F(ShellTest, AnInstalledWidgetKeepsTheWindowAndTheSplashAway) {
  processEventsUntil([] { return false; }, 500ms);
  EXPECT_FALSE(app_->mainWindow()->isVisible());
  EXPECT_FALSE(app_->splash()->presented());

  app_.reset();
  settings_->set(HostWindowCloseBehaviorController::kWidgetInstalledKey, false);
  std::atomic<bool> checked = false;  // set on the core's thread
  auto sources = core_.sources(settings_);
  sources.checkWidgetInstalled = [&checked](std::function<void(bool)> done) {
    checked = true;
    done(true);
  };
  app_ = std::make_unique<HostDesktopApplication>(std::move(sources));
  ASSERT_TRUE(processEventsUntil([&] { return app_->mainWindow()->isExposed(); }));
  app_->applicationDidBecomeActive();
  EXPECT_TRUE(processEventsUntil([&] { return checked && !app_->mainWindow()->isVisible(); }));
  EXPECT_TRUE(app_->windowController().suppressWindow());
}

TEST_F(ShellTest, ThePanelShowsTheRowOfEachPhase) {
  FriendlyPermissionStatus deniedCapture;
  deniedCapture.isRequired = true;
  deniedCapture.authorizationState = PermissionAuthorizationState::denied;
  struct Case {
    const char* name;
    SessionPhase phase;
    std::optional<std::string> client;
    bool blocked;
    const char* title;
    const char* badge;
    const char* role;
    const char* button;
    bool advertised = true;
  };
  const Case cases[] = {
      {"idle",
       SessionPhase::idle,
       {},
       false,
       "Runtime stopped",
       "Idle",
       "disconnected",
       "Start Host"},
      {"awaiting",
       SessionPhase::awaitingClient,
       {},
       false,
       "Ready for trusted devices",
       "Ready",
       "success",
       "Stop Host"},
      {"negotiating", SessionPhase::negotiating, "Ana", false, "Preparing secure session",
       "Connecting", "disconnected", "Disconnect"},
      {"streaming", SessionPhase::streaming, "Ana's Phone", false,
       "Connected to \u201CAna's Phone\u201D", "Live", "primaryAccent", "Disconnect"},
      {"error",
       SessionPhase::error,
       {},
       false,
       "Host runtime needs attention",
       "Error",
       "error",
       "Stop Host"},
      {"setup",
       SessionPhase::streaming,
       {},
       true,
       "Setup required before streaming",
       "Setup",
       "warning",
       "Stop Host"},
      // No Bonjour daemon: as the window says, reachable at the address shown, in amber.
      {"not-discoverable",
       SessionPhase::awaitingClient,
       {},
       false,
       "Reachable by address only",
       "Limited",
       "warning",
       "Stop Host",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core_.statuses.set(c.blocked ? std::vector{deniedCapture}
                                 : std::vector<FriendlyPermissionStatus>{});
    core_.clientName.set(c.client);
    core_.advertisement.set(
        c.advertised
            ? DiscoveryAdvertiserStatus::advertised("studio", "studio:9471")
            : DiscoveryAdvertiserStatus::failed("Bonjour publish failed to start (code -26)",
                                                "avahi-daemon is not running"));
    core_.phase.set(c.phase);
    ASSERT_TRUE(processEventsUntil([&] { return panelText("menuStatusTitle") == c.title; }))
        << panelText("menuStatusTitle").toStdString();
    openPanel();
    // Stopped or failed to start, the host listens nowhere: no address is offered.
    const bool listening = c.phase != SessionPhase::idle && c.phase != SessionPhase::error;
    ASSERT_TRUE(
        processEventsUntil([&] { return panelItem("addressLine")->isVisible() == listening; }));
    processEventsUntil([] { return false; }, 100ms);  // a frame with the new texts
    const QImage picture = app_->panel()->grabWindow();
    QDir().mkpath(QStringLiteral(NORVANE_BINARY_DIR "/screenshots"));
    picture.save(QStringLiteral(NORVANE_BINARY_DIR "/screenshots/shell-panel-") + c.name + ".png");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), 280);

    EXPECT_EQ(panelText("address"), listening ? "192.0.2.10:9471" : "");
    EXPECT_EQ(panelItem("primaryButton")->property("title").toString(), c.button);
    auto* badge = panelItem("stateBadge")->childItems().value(0);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->property("text").toString(), c.badge);
    if (!c.advertised) {
      EXPECT_EQ(panelText("headerCaption").toStdString(),
                "Not discoverable on the local network: avahi-daemon is not running.");
    }
    // The dot is drawn in the palette's colour for the row.
    auto* dot = panelItem("statusDot");
    const QPoint centre = dot->mapToScene(QPointF(dot->width() / 2, dot->height() / 2)).toPoint();
    const QColor expected = AppColor::instance().property(c.role).value<QColor>();
    EXPECT_EQ(picture.pixelColor(centre).rgb(), expected.rgb())
        << picture.pixelColor(centre).name().toStdString() << " vs "
        << expected.name().toStdString();
    app_->hidePanel();
  }
}

TEST_F(ShellTest, PanelButtonsHandTheirWorkOnWithoutWaiting) {
  core_.clientName.set("Ana");
  core_.phase.set(SessionPhase::streaming);
  ASSERT_TRUE(processEventsUntil(
      [&] { return panelText("menuStatusTitle") == "Connected to \u201CAna\u201D"; }));
  openPanel();
  click(panelItem("primaryButton"));  // "Disconnect"
  click(panelItem("restartButton"));
  ASSERT_TRUE(processEventsUntil([&] { return core_.actions().size() == 2; }));
  EXPECT_EQ(core_.actions(), (std::vector{HostAction::stop, HostAction::restart}));

  // The copy button copies exactly the line shown and marks it.
  click(panelItem("copyButton"));
  ASSERT_TRUE(processEventsUntil([&] { return app_->menuBarContent()->copied(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "192.0.2.10:9471");

  // Its label carries the window symbol, drawn, not a character standing in for it.
  auto* symbol = panelItem("openDashboard")->findChild<QQuickItem*>("symbol");
  ASSERT_NE(symbol, nullptr);
  EXPECT_TRUE(symbol->isVisible());
  EXPECT_EQ(symbol->property("name").toString(), "macwindow");
  click(panelItem("openDashboard"));
  ASSERT_TRUE(processEventsUntil([&] { return app_->mainWindow()->isExposed(); }));
  EXPECT_FALSE(app_->panel()->isVisible());
  EXPECT_TRUE(app_->windowController().userRequestedShow());
}

// The panel closes as a tray menu does: on a press in the main window or on the desktop (which
// reaches neither) and on Escape. The icon toggles it.
TEST_F(ShellTest, ThePanelClosesAsATrayMenuDoes) {
  app_->reopen();
  QQuickView* window = app_->mainWindow();
  ASSERT_TRUE(processEventsUntil([&] { return window->isExposed(); }));
  int windowPresses = 0;
  struct PressCounter : QObject {
    int* presses;
    explicit PressCounter(int* p) : presses(p) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress) ++*presses;
      return false;
    }
  } counter(&windowPresses);
  window->installEventFilter(&counter);
  const QPoint inWindow = window->geometry().center();
  const QPoint onDesktop(40, 1180);
  ASSERT_FALSE(window->geometry().contains(onDesktop));
  const auto pressAt = [](QPoint at) {
    return e2e::capture("xdotool mousemove " + std::to_string(at.x()) + " " +
                        std::to_string(at.y()) + " click 1 2>&1");
  };
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"a press in the main window", [&] { ASSERT_EQ(pressAt(inWindow), ""); }},
      {"a press on the desktop", [&] { ASSERT_EQ(pressAt(onDesktop), ""); }},
      {"Escape", [] { ASSERT_EQ(e2e::capture("xdotool key Escape 2>&1"), ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openPanel();
    ASSERT_TRUE(processEventsUntil([&] { return app_->panel()->isActive(); }));
    c.act();
    EXPECT_TRUE(processEventsUntil([&] { return !app_->panel()->isVisible(); }));
    if (std::string(c.name) == "a press on the desktop") {
      QDir().mkpath(QStringLiteral(NORVANE_BINARY_DIR "/screenshots"));
      QGuiApplication::primaryScreen()
          ->grabWindow(0, 1600 - 420, 0, 420, 360)
          .save(QStringLiteral(NORVANE_BINARY_DIR
                               "/screenshots/shell-panel-closed-after-outside-click.png"));
    }
  }
  EXPECT_EQ(windowPresses, 0) << "the press that closed the panel reached the window";
  window->removeEventFilter(&counter);

  // The icon: each press toggles the panel, also one soon after the press that closed it, which Qt
  // takes for the second half of a double click (set here by the double-click interval).
  QSystemTrayIcon* tray = app_->trayIcon();
  ASSERT_TRUE(processEventsUntil([&] { return tray->geometry().isValid(); }));
  const QPoint icon = tray->geometry().center();
  QStyleHints* hints = QGuiApplication::styleHints();
  const auto restoreInterval = qScopeGuard([hints, interval = hints->mouseDoubleClickInterval()] {
    hints->setMouseDoubleClickInterval(interval);
  });
  struct Press {
    const char* name;
    bool open;
    bool doubleClick;
  };
  const Press presses[] = {{"opened by the icon", true, false},
                           {"closed by the icon", false, false},
                           {"opened by the icon again", true, false},
                           {"closed by the icon again", false, false},
                           {"opened again at once, a double click to Qt", true, true}};
  for (const auto& press : presses) {
    SCOPED_TRACE(press.name);
    hints->setMouseDoubleClickInterval(press.doubleClick ? 60'000 : 1);
    ASSERT_EQ(pressAt(icon), "");
    EXPECT_TRUE(processEventsUntil([&] { return app_->panel()->isVisible() == press.open; }));
    processEventsUntil([] { return false; }, 200ms);  // the release, and anything it could do
    EXPECT_EQ(app_->panel()->isVisible(), press.open);
  }
  app_->hidePanel();
}

TEST_F(ShellTest, ClosingTheWindowHidesItAndReopenBringsTheSameWindowBack) {
  bool quitting = false;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, app_.get(), [&] { quitting = true; });
  app_->reopen();
  QQuickView* window = app_->mainWindow();
  ASSERT_TRUE(processEventsUntil([&] { return window->isExposed(); }));
  ASSERT_NE(window->rootObject(), nullptr);

  window->close();
  processEventsUntil([] { return false; }, 200ms);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(quitting);
  EXPECT_NE(window->rootObject(), nullptr) << "hidden, not closed";

  app_->reopen();
  ASSERT_TRUE(processEventsUntil([&] { return window->isExposed(); }));
  EXPECT_EQ(app_->mainWindow(), window);
}

// The real norvane-host with folders of its own (a private runtime folder among them), in a
// network namespace of its own: it binds its fixed ports without meeting other tests'. Later
// launches run with the same folders.
class RealHost {
 public:
  // `extra`: more of the host's environment (another display, a scale).
  explicit RealHost(bool widgetInstalled, const std::map<std::string, std::string>& extra = {}) {
    const auto runtime = folder_.path() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    if (widgetInstalled) {
      HostSettingsStore(folder_.path() / "config" / private_files::kApplicationFolderName)
          .set(HostWindowCloseBehaviorController::kWidgetInstalledKey, true);
    }
    environment_ = {{"XDG_DATA_HOME", (folder_.path() / "data").string()},
                    {"XDG_CONFIG_HOME", (folder_.path() / "config").string()},
                    {"XDG_RUNTIME_DIR", runtime.string()},
                    // Mesa's software driver keeps allocations past its unloading (see the
                    // program's main).
                    {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (const auto& [name, value] : extra) environment_[name] = value;
    process_ =
        std::make_unique<Process>(std::vector<std::string>{"unshare", "--net", "--", binary()},
                                  environment_, folder_.path() / "host.log");
  }

  Process& process() { return *process_; }

  // A later launch with these arguments, to its end: its exit status (-1 when it hung) and output.
  std::pair<int, std::string> launch(std::vector<std::string> args) {
    args.insert(args.begin(), binary());
    Process second(args, environment_,
                   folder_.path() / ("launch-" + std::to_string(++launches_) + ".log"));
    const int status = second.wait(20s).value_or(-1);
    return {status, second.output()};
  }

 private:
  static std::string binary() { return std::string(NORVANE_BINARY_DIR) + "/src/app/norvane-host"; }

  testing::TemporaryFolder folder_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<Process> process_;
  int launches_ = 0;
};

// The host's main window as xdotool sees it on the display: shown, not hidden.
bool mainWindowShown() {
  return !e2e::capture("xdotool search --onlyvisible --name '^Norvane Host$' 2>/dev/null").empty();
}

// The numbers in a line of xprop's or xwininfo's output after `label` (commas and spaces apart);
// empty when the label is not there.
std::vector<long> numbersAfter(const std::string& text, const std::string& label) {
  std::vector<long> numbers;
  const auto at = text.find(label);
  if (at == std::string::npos) return numbers;
  std::istringstream line(text.substr(at + label.size(), text.find('\n', at) - at - label.size()));
  for (std::string word; std::getline(line, word, ',');) {
    std::istringstream number(word);
    long value = 0;
    if (number >> value) numbers.push_back(value);
  }
  return numbers;
}

// The real host opening its first window on a 1280x800 desktop of openbox with a 34-pixel panel
// (tint2) along the bottom, unscaled, at QT_SCALE_FACTOR=1.5 and at the desktop's Xft.dpi of 144:
// the window's frame, as xwininfo and xprop read it, lies inside the work area (_NET_WORKAREA).
// At 1.5 times, 720x520 would be 1080x780 pixels, taller than the 766 of the work area.
TEST_F(ShellTest, TheFirstWindowFitsTheWorkAreaAtEveryScale) {
  app_.reset();
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* resources;  // merged into the display's resource database; none: none
  };
  const Case cases[] = {
      {"unscaled", {}, nullptr},
      {"QT_SCALE_FACTOR=1.5", {{"QT_SCALE_FACTOR", "1.5"}}, nullptr},
      {"Xft.dpi 144", {}, "Xft.dpi: 144"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XvfbDisplay display("1280x800x24");
    const std::string on = " -display " + display.name();
    if (c.resources) {
      ASSERT_EQ(
          std::system(
              ("echo '" + std::string(c.resources) + "' | xrdb" + on + " -nocpp -merge").c_str()),
          0);
    }
    std::map<std::string, std::string> environment = c.environment;
    environment["DISPLAY"] = display.name();
    // Scaled by the desktop's resources, as an unconfigured Qt application is.
    environment["QT_ENABLE_HIGHDPI_SCALING"] = "1";
    Process windowManager({"openbox"}, {{"DISPLAY", display.name()}}, root_->path() / "ob.log");
    Process panel({"tint2", "-c", NORVANE_FIXTURES_DIR "/desktop/tint2rc"},
                  {{"DISPLAY", display.name()}}, root_->path() / "tint2.log");
    std::vector<long> workArea;
    ASSERT_TRUE(processEventsUntil([&] {
      workArea = numbersAfter(e2e::capture("xprop -root" + on + " _NET_WORKAREA 2>&1"), "=");
      return workArea.size() >= 4 && workArea[3] == 800 - 34;
    })) << panel.output();

    RealHost host(false, environment);
    std::string window;
    ASSERT_TRUE(processEventsUntil(
        [&] {
          std::istringstream ids(e2e::capture("DISPLAY=" + display.name() +
                                              " xdotool search --onlyvisible --name "
                                              "'^Norvane Host$' 2>/dev/null"));
          for (std::string id; window.empty() && std::getline(ids, id);)
            if (e2e::capture("xprop -id " + id + on + " _NET_WM_WINDOW_TYPE 2>/dev/null")
                    .find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos)
              window = id;
          return !window.empty();
        },
        60s))
        << host.process().output();
    const std::string info = e2e::capture("xwininfo -id " + window + on + " 2>&1");
    const auto extents =
        numbersAfter(e2e::capture("xprop -id " + window + on + " _NET_FRAME_EXTENTS 2>&1"), "=");
    ASSERT_EQ(extents.size(), 4u);  // left, right, top, bottom
    const long x = numbersAfter(info, "Absolute upper-left X:").at(0);
    const long y = numbersAfter(info, "Absolute upper-left Y:").at(0);
    const long width = numbersAfter(info, "Width:").at(0);
    const long height = numbersAfter(info, "Height:").at(0);
    const long left = x - extents[0], top = y - extents[2];
    const long right = x + width + extents[1], bottom = y + height + extents[3];
    EXPECT_GE(left, workArea[0]);
    EXPECT_GE(top, workArea[1]);
    EXPECT_LE(right, workArea[0] + workArea[2]);
    EXPECT_LE(bottom, workArea[1] + workArea[3]) << info;
    EXPECT_GE(height, 480 * (std::string(c.name) == "unscaled" ? 1 : 1.5)) << "the minimum";
  }
}

// The real host, its window open at launch (no widget installed): URL actions handed over by a
// second launch, answered or refused, leave the window where it is; only a plain second launch
// asks for it. Seen by xdotool, not by us.
TEST_F(ShellTest, URLActionsHandedToTheRealHostLeaveItsWindowAlone) {
  app_.reset();  // only the host's own tray icon from here on
  RealHost host(false);
  // A sanitized host starting its views on a busy machine: the limits only guard against a hang.
  ASSERT_TRUE(host.process().waitForOutput("  state ", 90s)) << host.process().output();
  ASSERT_TRUE(processEventsUntil(mainWindowShown, 90s)) << host.process().output();
  // From here that one window's map state: a search over every window fails on its own when
  // another window (the splash at its end, a tooltip) goes while it looks.
  std::string window;
  std::istringstream windows(
      e2e::capture("xdotool search --onlyvisible --name '^Norvane Host$' 2>/dev/null"));
  for (std::string id; window.empty() && std::getline(windows, id);)
    if (e2e::capture("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>/dev/null")
            .find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos)
      window = id;
  ASSERT_FALSE(window.empty());
  const auto shown = [&window] {
    return e2e::capture("xwininfo -id " + window + " 2>/dev/null").find("Map State: IsViewable") !=
           std::string::npos;
  };

  const struct {
    const char* url;
    int status;
  } actions[] = {
      {"orlendo://action/reject-pairing", 1},
      {"orlendo://action/approve-pairing?code=AAAAAAAA", 1},
      {"orlendo://elsewhere/start", 1},
      // A start of the running host does nothing; a stop and a start then do.
      {"orlendo://action/start", 1},
      {"orlendo://action/stop", 0},
      {"orlendo://action/start", 0},
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action.url);
    const auto [status, output] = host.launch({action.url});
    EXPECT_EQ(status, action.status) << output;
    // The host answered before the launch ended; a hide it scheduled with the answer would
    // have taken the window away well within this.
    EXPECT_FALSE(processEventsUntil([&] { return !shown(); }, 1500ms)) << host.process().output();
  }

  host.process().kill(SIGTERM);
  EXPECT_EQ(host.process().wait(30s), 0) << host.process().output();
}

// The real host: started with a display, a tray and the widget installed it keeps its window
// hidden; a second launch hands "reopen" over the instance channel and the window appears (seen
// by xdotool, not by us); SIGTERM ends the Qt loop and the host shuts down cleanly.
TEST_F(ShellTest, ASecondLaunchBringsTheRealHostsWindowBack) {
  app_.reset();  // only the host's own tray icon from here on
  RealHost host(true);
  ASSERT_TRUE(host.process().waitForOutput("  state ", 90s)) << host.process().output();
  processEventsUntil([] { return false; }, 500ms);
  EXPECT_FALSE(mainWindowShown()) << "hidden while the widget is there";

  const auto [status, output] = host.launch({});
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(processEventsUntil(mainWindowShown, 90s)) << host.process().output();

  host.process().kill(SIGTERM);
  EXPECT_EQ(host.process().wait(30s), 0) << host.process().output();
  EXPECT_NE(host.process().output().find("norvane-host: stopping (Terminated)"), std::string::npos)
      << host.process().output();
}

// The desktop publishes its reduce-motion and reduce-transparency choices through its settings
// portal; python3-dbusmock plays the portal on a private session bus. Read at launch (the splash's
// still picture, the opaque window background) and followed while the application runs.
TEST_F(ShellTest, FollowsTheDesktopsMotionAndTransparencyChoices) {
  app_.reset();
  PrivateBus bus(PrivateBus::Kind::session);
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
  Process portal(
      {"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", SETTINGS_PORTAL_TEMPLATE}, {},
      root_->path() / "portal.log");
  const auto set = [&](const char* ns, const char* key, const char* value) {
    return bus.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                    "org.freedesktop.DBus.Mock.Set",
                    std::string(ns) + " " + key + " '" + value + "'");
  };
  ASSERT_TRUE(eventually([&] {
    return set("org.freedesktop.appearance", "contrast", "<uint32 1>") == "()\n";
  })) << portal.output();
  ASSERT_EQ(set("org.gnome.desktop.interface", "enable-animations", "<false>"), "()\n");

  settings_->set(HostWindowCloseBehaviorController::kWidgetInstalledKey, false);
  app_ = std::make_unique<HostDesktopApplication>(core_.sources(settings_));
  const auto splashStill = [&] {
    QQuickWindow* splash = app_->splash()->splashWindow();
    return splash && splash->contentItem()->childItems().value(0) &&
           splash->contentItem()->childItems().value(0)->property("reduceMotion").toBool();
  };
  ASSERT_TRUE(processEventsUntil([&] { return app_->splash()->presented() && splashStill(); }));
  QDir().mkpath(NORVANE_BINARY_DIR "/screenshots");
  app_->splash()->splashWindow()->grabWindow().save(NORVANE_BINARY_DIR
                                                    "/screenshots/splash-window-still.png");
  // The window background of the dashboard, made by the application's engine (this test's fake
  // core gives the main window no dashboard).
  QQmlComponent component(app_->mainWindow()->engine());
  component.setData("import \"qrc:/norvane/qml/design\"\nAppBackground {}", QUrl());
  std::unique_ptr<QObject> background(component.create());
  ASSERT_NE(background, nullptr) << component.errorString().toStdString();
  const auto opaque = [&] {
    return background->property("color").value<QColor>() == AppColor::instance().windowBackground();
  };
  EXPECT_TRUE(opaque());
  EXPECT_TRUE(AppColor::instance().reduceMotion());

  struct Change {
    const char* ns;
    const char* key;
    const char* value;
    bool reduceMotion;
    bool reduceTransparency;
  };
  const Change changes[] = {
      {"org.gnome.desktop.interface", "enable-animations", "<true>", false, true},
      {"org.freedesktop.appearance", "reduced-motion", "<uint32 1>", true, true},
      {"org.freedesktop.appearance", "contrast", "<uint32 0>", true, false},
      {"org.freedesktop.appearance", "reduced-motion", "<uint32 0>", false, false},
      // Keys the application does not read change nothing.
      {"org.freedesktop.appearance", "color-scheme", "<uint32 1>", false, false},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    ASSERT_EQ(set(c.ns, c.key, c.value), "()\n");
    EXPECT_TRUE(processEventsUntil([&] {
      return AppColor::instance().reduceMotion() == c.reduceMotion &&
             AppColor::instance().reduceTransparency() == c.reduceTransparency;
    }));
    EXPECT_EQ(opaque(), c.reduceTransparency);
  }
  app_.reset();
  AppColor::instance().setReduceMotion(false);
  AppColor::instance().setReduceTransparency(false);
}

// Under a window manager the panel, a popup it does not manage, never has the X focus, so it
// never loses it either: it closes when another application's window becomes active all the
// same, as a menu does, also right after a click on the icon as quick as xdotool's, whose release
// reaches the icon before the panel has the pointer. openbox plays the window manager and xmessage
// the other application.
TEST_F(ShellTest, ThePanelClosesWhenAnotherWindowBecomesActive) {
  // A window manager that went leaves its last active window named on the root, and the server
  // gives a new client's window the same id again.
  ASSERT_EQ(e2e::capture("xprop -root -remove _NET_ACTIVE_WINDOW 2>&1"), "");
  Process windowManager({"openbox"}, {}, root_->path() / "openbox.log");
  // openbox announces itself on the root once it manages the screen.
  ASSERT_TRUE(processEventsUntil([] {
    return e2e::capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1").find("window id") !=
           std::string::npos;
  })) << windowManager.output();

  QSystemTrayIcon* tray = app_->trayIcon();
  ASSERT_TRUE(processEventsUntil([&] { return tray->geometry().isValid(); }));
  const struct {
    const char* name;
    std::function<void()> open;
  } openings[] = {
      {"opened by the application", [&] { openPanel(); }},
      {"opened by a quick click on the icon",
       [&] {
         const QPoint icon = tray->geometry().center();
         ASSERT_EQ(e2e::capture("xdotool mousemove " + std::to_string(icon.x()) + " " +
                                std::to_string(icon.y()) + " click 1 2>&1"),
                   "");
         ASSERT_TRUE(processEventsUntil([&] {
           return app_->panel()->isExposed() && QGuiApplication::mouseButtons() == Qt::NoButton;
         }));
         processEventsUntil([] { return false; }, 200ms);  // anything the click could do
         ASSERT_TRUE(app_->panel()->isVisible()) << "the click that opened the panel closed it";
       }},
  };
  // Each case's other application stays till the end: one that went could hand its window's id
  // to the next, which would then be the window active before.
  std::vector<std::unique_ptr<Process>> others;
  for (const auto& opening : openings) {
    SCOPED_TRACE(opening.name);
    opening.open();
    const std::string name = "norvane-other-" + std::to_string(&opening - openings);
    others.push_back(std::make_unique<Process>(
        std::vector<std::string>{"xmessage", "-name", name, "another application"},
        std::map<std::string, std::string>{}, root_->path() / (name + ".log")));
    std::string id;
    ASSERT_TRUE(processEventsUntil([&] {
      id = e2e::capture("xdotool search --onlyvisible --classname " + name + " 2>/dev/null");
      return !id.empty();
    })) << others.back()->output();
    id = id.substr(0, id.find('\n'));
    ASSERT_EQ(e2e::capture("xdotool windowactivate " + id + " 2>&1"), "");
    EXPECT_TRUE(processEventsUntil([&] { return !app_->panel()->isVisible(); }))
        << "the active window is " << e2e::capture("xdotool getactivewindow 2>&1") << ", " << id
        << " asked for";
    app_->hidePanel();
  }
}

}  // namespace
}  // namespace norvane::test
