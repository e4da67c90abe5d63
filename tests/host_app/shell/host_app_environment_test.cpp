// The composition root as the process builds it, with the system's power, sleep, login-item and
// network services replaced by fakes that record what the host asked of them: settings
// operations, the power assertions, sleep and wake, the widget snapshot, and a loopback client's
// input while a write of its file stalls.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "../../app/e2e_support.h"
#include "../../app/loopback_identity.h"
#include "../../capture_engine/xvfb_display.h"
#include "../../support/call_on.h"
#include "../../support/eventually.h"
#include "../../support/sandbox_main.h"
#include "../services/stalling_writer.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "host_app/services/host_settings_store.h"
#include "host_app/services/host_terminal_service.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app/shell/host_permissions_view_model.h"
#include "host_app/shell/trust_prompt_controller.h"
#include "host_app/shell/url_actions.h"
#include "host_widget_shared/host_widget_constants.h"
#include "host_widget_shared/host_widget_store.h"
#include "input_control/input_injection_error.h"
#include "input_control/input_injection_service.h"
#include "permissions/peer_trust_gate.h"
#include "shared_utilities/quellbrook_constants.h"
#include "system_service_fakes.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using test::FakeLoginItem;
using test::FakePowerAssertions;

class FakeSleepWake final : public SleepWakeObserving {
 public:
  void start(asio::any_io_executor executor, std::function<asio::awaitable<void>()> willSleep,
             std::function<void()> didWake) override {
    executor_ = executor;
    willSleep_ = std::move(willSleep);
    didWake_ = std::move(didWake);
  }
  void stop() override {}
  // What logind's delay gives the host: the system sleeps once the handler has finished.
  void sleep() { spawn(executor_, willSleep_()).get(); }
  void wake() { asio::post(executor_, didWake_); }

 private:
  asio::any_io_executor executor_;
  std::function<asio::awaitable<void>()> willSleep_;
  std::function<void()> didWake_;
};

class FakePathMonitor final : public NetworkPathMonitoring {
 public:
  void start(asio::any_io_executor, std::function<void(NetworkPath)>) override {}
  void cancel() override {}
};

bool eventually(const std::function<bool()>& pred) {
  return test::eventually(pred, 10s);
}

class HostAppEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("norvane-shell-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    setenv("DISPLAY", display_.name().c_str(), 1);
  }
  void TearDown() override {
    if (environment_) environment_->shutdown();
    environment_.reset();
    std::filesystem::remove_all(root_);
  }

  void build() {
    HostAppEnvironmentOptions options;
    options.dataDirectory = root_ / "data";
    options.configDirectory = root_ / "config";
    options.widgetDirectory = root_ / "widget";
    options.powerAssertions = power_;
    options.sleepWakeObserver = sleepWake_;
    options.loginItemManager = loginItem_;
    options.pathMonitor = std::make_shared<FakePathMonitor>();
    options.incomingFileWriter = fileWriter_;
    environment_ = HostAppEnvironment::placeholder(std::move(options));
  }

  template <class F>
  auto onMain(F f) {
    return test::callOn(environment_->mainExecutor(), std::move(f));
  }

  SessionPhase phase() { return environment_->sessionCoordinator()->phase(); }
  std::vector<std::string> events(const std::string& category) {
    std::vector<std::string> out;
    for (const auto& item : environment_->eventLogStore()->recentItems(500))
      if (item.category == category) out.push_back(item.message);
    return out;
  }
  bool logged(const std::string& category, const std::string& message) {
    const auto all = events(category);
    return std::find(all.begin(), all.end(), message) != all.end();
  }

  test::XvfbDisplay display_;
  std::filesystem::path root_;
  std::shared_ptr<FakePowerAssertions> power_ = std::make_shared<FakePowerAssertions>();
  std::shared_ptr<FakeSleepWake> sleepWake_ = std::make_shared<FakeSleepWake>();
  std::shared_ptr<FakeLoginItem> loginItem_ = std::make_shared<FakeLoginItem>();
  std::function<int(int, std::span<const std::uint8_t>)> fileWriter_;
  std::shared_ptr<HostAppEnvironment> environment_;
};

TEST_F(HostAppEnvironmentTest, StartUpRecordsThePowerStateAndInstallsThePrompt) {
  build();
  EXPECT_TRUE(
      eventually([&] { return events("Thermal").size() == 1 && events("Power").size() == 1; }));
  EXPECT_TRUE(environment_->peerTrustGate()->approvalHandler().has_value());
  EXPECT_EQ(power_->system.load(), 0);  // keep-awake is off unless stored
  EXPECT_EQ(HostAppEnvironment::shared.lock(), environment_);
}

TEST_F(HostAppEnvironmentTest, SleepStopsARunningHostAndWakeStartsItAgain) {
  build();
  // Idle: sleeping stops nothing and waking starts nothing.
  sleepWake_->sleep();
  sleepWake_->wake();
  std::this_thread::sleep_for(HostAppEnvironment::restartAfterWakeDelay + 500ms);
  EXPECT_EQ(phase(), SessionPhase::idle);

  environment_->launch();
  ASSERT_EQ(phase(), SessionPhase::awaitingClient);
  sleepWake_->sleep();  // returns once the host has stopped: only then may the system sleep
  EXPECT_EQ(phase(), SessionPhase::idle);
  EXPECT_EQ(power_->display.load(), 0);

  const auto woke = std::chrono::steady_clock::now();
  sleepWake_->wake();
  ASSERT_TRUE(eventually([&] { return phase() == SessionPhase::awaitingClient; }));
  EXPECT_GE(std::chrono::steady_clock::now() - woke, HostAppEnvironment::restartAfterWakeDelay);
}

TEST_F(HostAppEnvironmentTest, SettingsAreStoredAppliedAndRecorded) {
  build();
  onMain([&] { environment_->setKeepAwakeEnabled(true); });
  EXPECT_EQ(power_->system.load(), 1);
  onMain([&] { environment_->setKeepAwakeEnabled(true); });  // again: still one assertion
  EXPECT_EQ(power_->system.load(), 1);
  onMain([&] { environment_->setKeepAwakeEnabled(false); });
  EXPECT_EQ(power_->system.load(), 0);
  onMain([&] { environment_->setSessionMode(SessionControlMode::viewOnly); });
  onMain([&] { environment_->setManualLowPowerModeEnabled(true); });
  onMain([&] { environment_->setTerminalModeEnabled(true); });
  EXPECT_TRUE(eventually([&] {
    return logged("Power", "Keep computer awake & reachable enabled") &&
           logged("Power", "Keep computer awake & reachable disabled") &&
           logged("SessionMode", "Host session mode changed to viewOnly") &&
           logged("Power", "Host low-power mode enabled") &&
           logged("Terminal", "Terminal Mode enabled");
  }));
  EXPECT_EQ(events("Power").size(), 5u);  // the start-up reading, three keep-awake, low power
  EXPECT_EQ(environment_->sessionModeController()->currentMode(), SessionControlMode::viewOnly);
  EXPECT_TRUE(environment_->performanceStateController()->lowPowerModeEnabled());

  // Stored: a new host reads them back, and takes the keep-awake assertion only when stored on.
  const auto settings = environment_->settings();
  EXPECT_EQ(settings->string(HostSettingsStore::kSessionModeKey), "viewOnly");
  EXPECT_EQ(settings->boolean(HostSettingsStore::kTerminalModeKey), true);
  EXPECT_EQ(settings->boolean(HostSettingsStore::kLowPowerModeKey), true);
  onMain([&] { environment_->setKeepAwakeEnabled(true); });
  environment_->shutdown();
  environment_.reset();
  EXPECT_EQ(power_->system.load(), 0);
  build();
  EXPECT_EQ(power_->system.load(), 1);
  EXPECT_TRUE(environment_->terminalModeEnabled().get());
  EXPECT_TRUE(environment_->manualLowPowerModeEnabled().get());
  EXPECT_EQ(environment_->sessionModeController()->currentMode(), SessionControlMode::viewOnly);
}

TEST_F(HostAppEnvironmentTest, TurningTerminalModeOffEndsTheRunningShell) {
  build();
  onMain([&] { environment_->setTerminalModeEnabled(true); });
  const auto terminal = environment_->terminalService();
  terminal->handleOpen({Uuid::random(), Uuid::random(), 80, 24, std::nullopt});
  ASSERT_TRUE(eventually([&] { return terminal->activeChildPID().has_value(); }));
  const pid_t shell = *terminal->activeChildPID();
  onMain([&] { environment_->setTerminalModeEnabled(false); });
  EXPECT_TRUE(eventually([&] { return !terminal->activeChildPID().has_value(); }));
  // Hung up and reaped by the host: not even a zombie is left.
  EXPECT_TRUE(
      eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(shell)); }));
  EXPECT_TRUE(eventually([&] { return logged("Terminal", "Terminal Mode disabled"); }));
}

TEST_F(HostAppEnvironmentTest, StartAtLoginFollowsTheRealStatus) {
  build();
  loginItem_->onEnable = LoginItemManaging::Status::requiresApproval;
  onMain([&] { environment_->setStartAtLogin(true); });
  EXPECT_FALSE(environment_->startAtLoginEnabled().get());
  ASSERT_TRUE(environment_->startAtLoginErrorMessage().get().has_value());
  EXPECT_NE(environment_->startAtLoginErrorMessage().get()->find("is pending approval"),
            std::string::npos);

  loginItem_->onEnable = LoginItemManaging::Status::enabled;
  loginItem_->failure = "the autostart folder is read-only";
  onMain([&] { environment_->setStartAtLogin(true); });
  EXPECT_EQ(environment_->startAtLoginErrorMessage().get(),
            "Failed to update Start at Login: the autostart folder is read-only");
  EXPECT_FALSE(environment_->startAtLoginEnabled().get());

  loginItem_->failure.reset();
  onMain([&] { environment_->setStartAtLogin(true); });
  EXPECT_TRUE(environment_->startAtLoginEnabled().get());
  EXPECT_FALSE(environment_->startAtLoginErrorMessage().get().has_value());
  // The same value again changes nothing, not even the message.
  onMain([&] { environment_->setStartAtLogin(true); });
  EXPECT_TRUE(environment_->startAtLoginEnabled().get());
}

TEST_F(HostAppEnvironmentTest, ThePromptReachesTheWidgetAndItsAnswerTheGate) {
  build();
  onMain([&] { environment_->activateWidgetBridge(); });
  environment_->launch();
  const std::string fingerprint(64, 'a');
  auto answer =
      spawn(environment_->mainExecutor().executor(),
            environment_->peerTrustGate()->evaluateAndPrompt(Uuid::random(), "Phone", fingerprint));
  const auto snapshot = root_ / "widget" / "host.widget.snapshot.json";
  const auto read = [&] {
    std::ifstream in(snapshot);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(eventually([&] {
    return read().find("\"fingerprint\":\"" + fingerprint) != std::string::npos;
  })) << read();
  // The widget's answer needs no code: the folder is the user's own.
  onMain([&] { environment_->widgetStore()->setPendingAction(HostWidgetAction::approvePairing); });
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  EXPECT_TRUE(
      eventually([&] { return read().find("pendingPairingRequest") == std::string::npos; }));
}

// The widget's folder watch is read on the core thread; the shutdown, called from another thread,
// must end it there while the folder keeps changing (the widget, or the host's own snapshots).
TEST_F(HostAppEnvironmentTest, AShutdownWhileTheWidgetFolderChangesEndsTheWatchOnTheCore) {
  build();
  onMain([&] { environment_->activateWidgetBridge(); });
  environment_->launch();
  const auto folder = root_ / "widget";
  const auto pending = folder / HostWidgetConstants::pendingActionFileName;
  std::atomic<bool> writing{true};
  std::thread widget([&] {
    for (int i = 0; writing; ++i) std::ofstream(folder / "note.txt") << i;
  });
  // Taken by the core thread, which read the folder's events on its own since the launch.
  std::ofstream(pending) << "start";
  const bool taken = eventually([&] { return !std::filesystem::exists(pending); });
  environment_->shutdown();
  writing = false;
  widget.join();
  EXPECT_TRUE(taken);
}

// A URL handed to the running host says what became of it, and is refused when nothing was done:
// a script must not read a rejection with nothing to reject, or an approve row run with its
// placeholder, as done.
TEST_F(HostAppEnvironmentTest, URLsSayWhatTheyDidAndAreRefusedWhenTheyDidNothing) {
  build();
  onMain([&] { environment_->activateWidgetBridge(); });
  environment_->launch();
  // Shared: each case below reads the gate's answer.
  const auto answer = spawn(environment_->mainExecutor().executor(),
                            environment_->peerTrustGate()->evaluateAndPrompt(
                                Uuid::random(), "Phone", std::string(64, 'b')))
                          .share();
  ASSERT_TRUE(eventually([&] {
    return onMain([&] { return environment_->trustPrompts()->oneTimeCode().has_value(); });
  }));
  const struct {
    const char* url;
    URLActionOutcome outcome;
    bool stillWaiting;
  } cases[] = {
      {"orlendo://action/approve-pairing?code=<code>",
       {false,
        "nothing done: the URL still holds the placeholder <code>; put the one-time code shown "
        "with the pairing request in its place"},
       true},
      {"orlendo://elsewhere/reject-pairing", notAnActionURL("orlendo://elsewhere/reject-pairing"),
       true},
      {"orlendo://action/reject-pairing", {true, "the pairing request is rejected"}, false},
      {"orlendo://action/reject-connection",
       {false, "nothing rejected: no pairing request is waiting"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(onMain([&] { return environment_->openURL(c.url); }), c.outcome);
    if (c.stillWaiting) {
      EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    } else {
      ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
      EXPECT_FALSE(answer.get());
    }
  }
}

// A program other than the host listening on `port`, on every address.
class OtherListener {
 public:
  explicit OtherListener(std::uint16_t port)
      : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int dualStack = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 1) == 0;
  }
  ~OtherListener() { ::close(fd_); }
  OtherListener(const OtherListener&) = delete;
  OtherListener& operator=(const OtherListener&) = delete;
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

// Start, stop and restart by URL are answered once carried out, with what the host is then (its
// listener open or closed as it says), and refused when they would change nothing; a start that
// fails says why. The sandbox runs no avahi-daemon: a started host says what the window's status
// card says, that it is reachable by address only, and why.
TEST_F(HostAppEnvironmentTest, StartStopAndRestartURLsAnswerWithWhatTheHostIsThen) {
  build();
  onMain([&] { environment_->activateWidgetBridge(); });
  environment_->launch();
  const auto main = environment_->mainExecutor().executor();
  const auto carryOut = [&](const std::string& url) {
    return spawn(main, carryOutURL(environment_, url)).get();
  };
  // Another program on the signaling port, on every address, while the host is stopped.
  std::optional<OtherListener> taken;
  const std::string byAddress =
      " and reachable by address only, not discoverable on the local network: avahi-daemon is "
      "not running";
  const struct {
    const char* url;
    URLActionOutcome outcome;
    bool listening;
    std::function<void()> before = {};
  } cases[] = {
      {"orlendo://action/start", {false, "nothing started: the host is already running"}, true},
      {"orlendo://action/stop", {true, "the host is stopped"}, false},
      {"orlendo://action/stop", {false, "nothing stopped: the host is already stopped"}, false},
      {"orlendo://action/start", {true, "the host is started" + byAddress}, true},
      {"orlendo://action/restart", {true, "the host is restarted" + byAddress}, true},
      {"orlendo://action/stop", {true, "the host is stopped"}, false},
      {"orlendo://action/start",
       {false, ""},
       false,
       [&] { taken.emplace(QuellbrookConstants::defaultSignalingPort); }},
      {"orlendo://action/restart",
       {true, "the host is restarted" + byAddress},
       true,
       [&] { taken.reset(); }},
      {"orlendo://action/reject-pairing",
       {false, "nothing rejected: no pairing request is waiting"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.before) c.before();
    if (taken) {
      ASSERT_TRUE(taken->listening());
    }
    const URLActionOutcome outcome = carryOut(c.url);
    EXPECT_EQ(outcome.accepted, c.outcome.accepted);
    if (c.outcome.text.empty()) {
      // The window's words for the failure follow, with the command where the window names its
      // Restart button: the answer is read at a terminal.
      EXPECT_EQ(outcome.text,
                "the host could not start: Port 9471 is in use by another program, so clients "
                "cannot connect. Quit it (ss -ltnp shows which), then run norvane-host "
                "'orlendo://action/restart'.");
      EXPECT_EQ(phase(), SessionPhase::error);
    } else {
      EXPECT_EQ(outcome.text, c.outcome.text);
    }
    // Checked at once: the answer comes after the action, not before it.
    const std::string listeners = e2e::capture(
        "ss -ltnH 'sport = :" + std::to_string(QuellbrookConstants::defaultSignalingPort) + "'");
    EXPECT_EQ(!listeners.empty(), c.listening || taken.has_value()) << listeners;
    EXPECT_EQ(phase() == SessionPhase::awaitingClient, c.listening);
  }
}

// On a display without XTest the window's card says "Setup required": a start by URL says so too,
// and for what.
TEST_F(HostAppEnvironmentTest, AStartByURLSaysWhatSetupIsRequired) {
  test::XServerProcess server({"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                               "-noreset", "-extension", "XTEST"});
  setenv("DISPLAY", server.name().c_str(), 1);
  build();
  environment_->launch();
  const auto main = environment_->mainExecutor().executor();
  const auto carryOut = [&](const std::string& url) {
    return spawn(main, carryOutURL(environment_, url)).get();
  };
  EXPECT_EQ(carryOut("orlendo://action/stop"), (URLActionOutcome{true, "the host is stopped"}));
  EXPECT_EQ(carryOut("orlendo://action/start"),
            (URLActionOutcome{true, "the host is started, but setup is required: XTest input"}));
}

// The host started before its X server: remote input is refused, until a check of the
// permissions (here the permissions view's refresh) finds the server up.
TEST_F(HostAppEnvironmentTest, InputRefusedAtLaunchIsAcceptedOnceAPermissionCheckFindsTheDisplay) {
  const std::string later = test::unusedDisplayName();
  setenv("DISPLAY", later.c_str(), 1);
  build();
  const auto input = environment_->inputInjectionService();
  const auto press = [&](KeyAction action) {
    auto done = spawn(environment_->mainExecutor().executor(),
                      input->inject(KeyCommand{56, action, {}}));  // shift
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    done.get();
  };
  EXPECT_THROW(press(KeyAction::down), InputInjectionError);

  test::XServerProcess server(
      {"Xvfb", later, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
  ASSERT_EQ(server.name(), later);
  EXPECT_THROW(press(KeyAction::down), InputInjectionError);  // nothing has checked yet
  spawn(environment_->mainExecutor().executor(),
        environment_->permissionsViewModel()->refresh(false))
      .get();
  EXPECT_NO_THROW(press(KeyAction::down));
  EXPECT_NO_THROW(press(KeyAction::up));
}

// A client sends a file to a save folder whose disk stalls on the first write, and moves the
// pointer right after the first chunk: the move reaches the desktop while that write is held, and
// the file is saved whole once the disk lets it through.
TEST_F(HostAppEnvironmentTest, InputIsInjectedWhileAnIncomingFilesWriteStalls) {
  const std::string client =
      std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";
  const auto identity = e2e::makeLoopbackIdentity(client, root_ / "client");
  ASSERT_FALSE(identity.fingerprint.empty());
  e2e::trustLoopbackIdentity(identity, "Phone", root_ / "data");
  const auto folder = root_ / "received";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "settings.json")
      << R"({"com.quellbrook.host.filetransfer.requireConfirmation": false,)"
      << R"("com.quellbrook.host.filetransfer.saveLocationBookmark": ")" << folder.string()
      << R"(", "com.quellbrook.host.filetransfer.saveLocationPath": ")" << folder.string()
      << R"("})";
  const auto source = root_ / "photo.raw";
  {
    std::ofstream out(source, std::ios::binary);
    for (int i = 0; i < 100000; ++i) out.put(static_cast<char>(i * 7 + i / 256));
  }
  auto disk = std::make_shared<testing::StallingWriter>();
  fileWriter_ = [disk](int fd, std::span<const std::uint8_t> data) {
    return disk->write(fd, data);
  };
  build();
  environment_->launch();
  // Let the write through however the test ends: the host's file thread is joined at shutdown.
  struct ReleaseAtEnd {
    testing::StallingWriter& disk;
    ~ReleaseAtEnd() { disk.release(); }
  } releaseAtEnd{*disk};

  e2e::Process sender(
      {client, "--host", "127.0.0.1", "--identity-dir", (root_ / "client").string(), "--seconds",
       "1", "--send-file", source.string(), "--move", "321,123", "--move-during-file"},
      {{"NORVANE_LOG_LEVEL", "warning"}}, root_ / "client.log");
  ASSERT_TRUE(disk->waitUntilStalled(60s)) << sender.output();
  const auto pointer = [&] {
    return e2e::capture("DISPLAY=" + display_.name() + " xdotool getmouselocation");
  };
  // The client waits 20 s for a chunk's answer; the move is due long before that.
  const bool movedWhileStalled =
      test::eventually([&] { return pointer().rfind("x:321 y:123 ", 0) == 0; }, 15s, 100ms);
  disk->release();
  EXPECT_TRUE(movedWhileStalled) << pointer();

  ASSERT_EQ(sender.wait(60s), 0) << sender.output();
  EXPECT_EQ(e2e::capture("sha256sum < '" + (folder / "photo.raw").string() + "'"),
            e2e::capture("sha256sum < '" + source.string() + "'"));
}

}  // namespace
}  // namespace norvane

// The host binds its fixed ports: the tests run in a network namespace of their own, which the
// sandbox script sets up (a private bus, no avahi-daemon) and tears down.
int main(int argc, char** argv) {
  return norvane::test::runTestsInSandbox(argc, argv, "NORVANE_SHELL_INSIDE_SANDBOX", false);
}
