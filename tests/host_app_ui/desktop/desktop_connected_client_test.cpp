// Whom the tray panel and the widget's snapshot name as connected, over the real core with the
// loopback client: a stranger's request that waits is a request (the panel prepares a session and
// offers to stop the host, the widget has the pending request and no connected client), and
// nothing of it stays once it is withdrawn, rejected or timed out; an approved client is named
// once its session runs. Each state's panel is saved as tray-panel-<state>.png, and the snapshot
// the widget reads beside it as widget-snapshot-<state>.json, to look at.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../app/e2e_support.h"
#include "../../app/loopback_identity.h"
#include "../../host_app/services/temporary_folder.h"
#include "../../support/call_on.h"
#include "../process_events_until.h"
#include "../settled_window.h"
#include "desktop_host_options.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app_ui/qt/host_desktop_application.h"
#include "host_app_ui/qt/host_menu_bar_content_object.h"
#include "host_widget_shared/host_widget_constants.h"
#include "host_widget_shared/host_widget_models.h"
#include "host_widget_shared/host_widget_store.h"

namespace norvane::test::desktop_connected_client {
namespace {

using namespace std::chrono_literals;
using e2e::Process;
using nlohmann::json;

const std::string kLoopbackClient =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";
const std::string kRequester = "J\u00fcrgen";

// The core launched with its widget bridge on, as the application delegate leaves it, and the
// desktop application over it; the first-use sheets count as seen.
class WidgetAndPanelHost {
 public:
  WidgetAndPanelHost() {
    environment_ = HostAppEnvironment::placeholder(desktopHostOptions(folder_.path()));
    callOn(environment_->mainExecutor(), [this] { environment_->activateWidgetBridge(); });
    environment_->launch();
    app_ = std::make_unique<HostDesktopApplication>(HostDesktopSources::from(environment_));
  }
  ~WidgetAndPanelHost() {
    app_.reset();
    environment_->shutdown();
  }

  HostAppEnvironment& environment() { return *environment_; }
  HostDesktopApplication& app() { return *app_; }
  HostMenuBarContentObject& panel() { return *app_->menuBarContent(); }
  const std::filesystem::path& folder() const { return folder_.path(); }
  SessionPhase phase() const { return environment_->sessionCoordinator()->phase(); }

  // The snapshot file's bytes as the widget reads them ("" while there is none).
  std::string snapshotText() const {
    std::ifstream in(folder_.path() / "widget" / HostWidgetConstants::snapshotFileName,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until the snapshot (debounced after each change) satisfies `check`.
  json snapshotOnce(const std::function<bool(const json&)>& check,
                    std::chrono::milliseconds limit = 30s) {
    json seen;
    processEventsUntil(
        [&] {
          seen = json::parse(snapshotText(), nullptr, false);
          return !seen.is_discarded() && check(seen);
        },
        limit);
    return seen;
  }
  // What the widget's own buttons do: the action in the shared folder, taken by the bridge.
  void actAsTheWidget(HostWidgetAction action) {
    callOn(environment_->mainExecutor(),
           [this, action] { environment_->widgetStore()->setPendingAction(action); });
  }

 private:
  testing::TemporaryFolder folder_;
  std::shared_ptr<HostAppEnvironment> environment_;
  std::unique_ptr<HostDesktopApplication> app_;
};

QString shotsFolder() {
  return QStringLiteral(NORVANE_BINARY_DIR) + "/tests/host_app_ui/screenshots";
}

// The panel as it opens from the tray, saved as tray-panel-<state>.png once at rest (the pointer
// in the screen's far corner), and the snapshot as widget-snapshot-<state>.json. The panel closes
// when another window becomes active, as a menu does (the window raising the request's alert):
// it is opened again then.
void record(WidgetAndPanelHost& host, const std::string& state) {
  const QString dir = shotsFolder();
  QDir().mkpath(dir);
  QQuickView* panel = host.app().panel();
  SteadyPicture picture;
  for (int opened = 0; opened < 3 && !picture.steady; ++opened) {
    host.app().showPanel();
    if (!processEventsUntil([&] { return panel->isExposed(); })) continue;
    const QRect screen = panel->screen()->geometry();
    QCursor::setPos(screen.left(), screen.bottom());
    picture = steadyPicture(panel, 400, 4, 20s);
    if (!panel->isVisible()) picture.steady = false;
  }
  EXPECT_TRUE(picture.steady) << state;
  EXPECT_TRUE(
      picture.last.image.save(dir + "/tray-panel-" + QString::fromStdString(state) + ".png"))
      << state;
  host.app().hidePanel();
  std::ofstream(dir.toStdString() + "/widget-snapshot-" + state + ".json", std::ios::binary)
      << host.snapshotText();
}

// The stranger asks, and waits; the panel and the snapshot say so.
std::unique_ptr<Process> askAndWait(WidgetAndPanelHost& host, const std::string& shotName) {
  const auto dir = host.folder() / "client";
  const auto identity = e2e::makeLoopbackIdentity(kLoopbackClient, dir);
  // A session that outlasts the test's look at it, however loaded the machine: the client is
  // killed when the test ends.
  auto client = std::make_unique<Process>(
      std::vector<std::string>{kLoopbackClient, "--identity-dir", dir.string(), "--name",
                               kRequester, "--host", "127.0.0.1", "--host-fingerprint",
                               host.environment().hostIdentity().publicKeyFingerprint, "--seconds",
                               "600", "--min-frames", "1"},
      std::map<std::string, std::string>{{"NORVANE_LOG_LEVEL", "warning"}},
      host.folder() / "client.log");
  const json waiting =
      host.snapshotOnce([](const json& s) { return s.contains("pendingPairingRequest"); });
  EXPECT_TRUE(waiting.contains("pendingPairingRequest")) << host.snapshotText() << client->output();
  EXPECT_EQ(waiting.value("phase", ""), "connecting") << waiting.dump();
  EXPECT_FALSE(waiting.contains("connectedClient")) << waiting.dump();
  if (waiting.contains("pendingPairingRequest")) {
    EXPECT_EQ(waiting["pendingPairingRequest"].value("displayName", ""), kRequester);
    EXPECT_EQ(waiting["pendingPairingRequest"].value("fingerprint", ""), identity.fingerprint);
  }
  // The window asks the user, as the request's own place to be answered.
  QQuickItem* root = host.app().mainWindow()->rootObject();
  QObject* alert = root ? root->findChild<QObject*>("trustAlert") : nullptr;
  EXPECT_TRUE(alert && processEventsUntil([&] { return alert->property("opened").toBool(); }));
  HostMenuBarContentObject& panel = host.panel();
  EXPECT_TRUE(processEventsUntil([&] {
    return panel.menuStatusTitle() == "Preparing secure session";
  })) << panel.menuStatusTitle().toStdString();
  EXPECT_EQ(panel.primaryButtonTitle(), "Stop Host");
  if (!shotName.empty()) record(host, shotName);
  return client;
}

class DesktopConnectedClient : public ::testing::Test {};

TEST_F(DesktopConnectedClient, AStrangersRequestIsNobodyConnectedWhileItWaitsOrOnceItEnds) {
  struct Case {
    const char* name;
    std::function<void(WidgetAndPanelHost&, Process&)> end;
  };
  const Case cases[] = {
      {"withdrawn", [](WidgetAndPanelHost&, Process& client) { client.kill(SIGKILL); }},
      {"rejected", [](WidgetAndPanelHost& host,
                      Process&) { host.actAsTheWidget(HostWidgetAction::rejectPairing); }},
      // Nobody answers: the host turns the request away after its minute.
      {"timed-out", [](WidgetAndPanelHost&, Process&) {}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetAndPanelHost host;
    ASSERT_TRUE(processEventsUntil([&] { return host.phase() == SessionPhase::awaitingClient; }));
    auto client = askAndWait(host, first ? "waiting" : "");
    first = false;
    ASSERT_FALSE(HasFatalFailure());
    c.end(host, *client);

    const json after =
        host.snapshotOnce([](const json& s) { return s.value("phase", "") == "ready"; },
                          HostSessionCoordinator::trustPromptTimeout + 30s);
    EXPECT_EQ(after.value("phase", ""), "ready") << after.dump() << client->output();
    EXPECT_EQ(after.value("statusTitle", ""), "ready");
    EXPECT_FALSE(after.contains("connectedClient")) << after.dump();
    EXPECT_FALSE(after.contains("pendingPairingRequest")) << after.dump();
    EXPECT_EQ(host.snapshotText().find(kRequester), std::string::npos) << host.snapshotText();
    HostMenuBarContentObject& panel = host.panel();
    EXPECT_TRUE(processEventsUntil([&] { return panel.phase() == "awaitingClient"; }));
    EXPECT_EQ(panel.primaryButtonTitle(), "Stop Host");
    EXPECT_FALSE(panel.menuStatusTitle().contains(QString::fromStdString(kRequester)));
    record(host, std::string("after-") + c.name);
    EXPECT_FALSE(client->printed("answer verified")) << client->output();
  }
}

TEST_F(DesktopConnectedClient, AnApprovedClientIsNamedWhileItsSessionRuns) {
  WidgetAndPanelHost host;
  ASSERT_TRUE(processEventsUntil([&] { return host.phase() == SessionPhase::awaitingClient; }));
  auto client = askAndWait(host, "");
  ASSERT_FALSE(HasFatalFailure());
  host.actAsTheWidget(HostWidgetAction::approvePairing);

  const json live =
      host.snapshotOnce([](const json& s) { return s.value("phase", "") == "live"; }, 60s);
  EXPECT_EQ(live.value("phase", ""), "live") << live.dump() << client->output();
  EXPECT_EQ(live.value("statusTitle", ""), "connected to " + kRequester);
  EXPECT_EQ(live.value("connectedClient", ""), kRequester);
  EXPECT_FALSE(live.contains("pendingPairingRequest")) << live.dump();
  HostMenuBarContentObject& panel = host.panel();
  EXPECT_TRUE(processEventsUntil([&] { return panel.phase() == "streaming"; }));
  EXPECT_EQ(panel.primaryButtonTitle(), "Disconnect");
  EXPECT_EQ(panel.menuStatusTitle().toStdString(), "Connected to \u201C" + kRequester + "\u201D");
  record(host, "session");
  EXPECT_EQ(host.phase(), SessionPhase::streaming) << "the client left before it was recorded";
  EXPECT_TRUE(client->waitForOutput("first frame", 60s)) << client->output();
}

}  // namespace
}  // namespace norvane::test::desktop_connected_client
