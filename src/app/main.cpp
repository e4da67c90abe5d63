// norvane-host: the host application. With a reachable X display it runs the desktop application
// (tray icon, main window) beside the services; `--headless` (or no display, or a build without
// the GUI) runs the services alone (servers, CI, end-to-end tests). One host runs per user: a
// later launch hands its URL (or "reopen") to it and exits.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_cli.h"
#include "app/instance_requests.h"
#include "discovery/signaling_stranger_budget.h"
#include "host_app/linux/descriptor_limit.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/session/listener_failure_text.h"
#include "host_app/shell/host_app_delegate.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app/shell/host_instance_channel.h"
#include "host_app/streaming/allocator_tuning.h"
#include "logging/log_text.h"
#include "shared_utilities/quellbrook_constants.h"

#ifdef NORVANE_HOST_GUI
#include <QApplication>
#include <QPointer>

#include "host_app_ui/qt/host_desktop_application.h"
#include "host_app_ui/qt/stop_signal_notifier.h"
#include "platform_linux/x11/x11_connection.h"
#endif

namespace {

void printUsage() {
  // The first line is the version: scripts read it there.
  std::printf("Norvane Host version %s\n", norvane::HostAppEnvironment::kAppVersion);
  std::printf(
      "usage: norvane-host [--headless] [URL]\n"
      "       norvane-host [--headless] --ensure\n"
      "       norvane-host --pending\n"
      "  --headless   run the host services without a user interface\n"
      "  --ensure     start a host in the background unless one runs; exit 0 once it is ready\n"
      "               (its output goes to $XDG_STATE_HOME/QuellbrookTool/norvane-host.log)\n"
      "  --pending    ask the running host for the pairing request waiting for approval; print\n"
      "               it as JSON with its one-time code and approve command (null when none)\n"
      "  URL          an action for the host, for example 'orlendo://action/restart'; handed to\n"
      "               the running host; with none running only start and restart start one\n"
      "Environment: DISPLAY (the X display to share), XDG_DATA_HOME (signing key and trusted "
      "devices),\n"
      "XDG_CONFIG_HOME (settings), XDG_RUNTIME_DIR (the instance socket; a folder of yours with "
      "mode 0700),\n"
      "NORVANE_LOG_LEVEL (debug|info|warning|error).\n");
}

std::vector<std::string> localIPv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    out.push_back(std::string(a->ifa_name) + " " + text);
  }
  freeifaddrs(list);
  return out;
}

// The command line an autostart entry repeats: this executable, in this mode.
std::vector<std::string> loginItemCommand(bool headless) {
  std::vector<std::string> command;
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  command.push_back(n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "norvane-host");
  if (headless) command.push_back("--headless");
  return command;
}

void printAnswer(FILE* to, const std::string& text) {
  std::fprintf(to, "norvane-host: %s\n", norvane::escapedLogText(text).c_str());
}

// Hands every message to the running host and tells what it answered (escaped: the words come
// from another process). False when none runs (this launch may become it). A refusal ends the
// hand-over with a non-zero status.
bool handOffToRunningHost(const std::filesystem::path& socket,
                          const std::vector<std::string>& messages, int& exitCode) {
  using norvane::HostInstanceChannel;
  exitCode = 0;
  for (const auto& message : messages) {
    const auto answer = HostInstanceChannel::handOff(socket, message);
    switch (answer.result) {
      case HostInstanceChannel::HandOffResult::delivered:
        if (!answer.text.empty()) printAnswer(stdout, answer.text);
        break;
      case HostInstanceChannel::HandOffResult::refused:
      case HostInstanceChannel::HandOffResult::foreign:
        printAnswer(stderr,
                    answer.text.empty() ? "the running host refused the request" : answer.text);
        exitCode = 1;
        return true;
      case HostInstanceChannel::HandOffResult::noHost:
        return false;
      case HostInstanceChannel::HandOffResult::failed:
        printAnswer(stderr, "the running host did not take the request");
        exitCode = 1;
        return true;
    }
  }
  return true;
}

#ifdef NORVANE_HOST_GUI
// The running desktop application, for the instance channel's requests (GUI thread only).
QPointer<norvane::HostDesktopApplication> desktopApplication;

// DISPLAY names an X server that accepts us.
bool displayReachable() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  return norvane::x11::Connection::open(display).has_value();
}
#endif

// What brings the window back for a plain second launch, from the core's thread; none headless.
std::function<void()> windowReopener([[maybe_unused]] bool headless) {
#ifdef NORVANE_HOST_GUI
  if (!headless) {
    return [] {
      QMetaObject::invokeMethod(
          qApp,
          [] {
            if (desktopApplication) desktopApplication->reopen();
          },
          Qt::QueuedConnection);
    };
  }
#endif
  return {};
}

// What the command line asks for.
struct CommandLine {
  bool headless = false;
  bool ensure = false;
  std::vector<std::string> urls;
};

// Reads the command line into `command`; the exit status when it is already answered (help,
// `--pending`, an unknown option).
std::optional<int> readCommandLine(int argc, char** argv, CommandLine& command) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      command.headless = true;
    } else if (std::strcmp(argv[i], "--ensure") == 0) {
      command.ensure = true;
    } else if (std::strcmp(argv[i], "--pending") == 0) {
      return norvane::agent_cli::printPending();
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      printUsage();
      return 0;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "norvane-host: unknown option %s\n", argv[i]);
      printUsage();
      return 2;
    } else {
      command.urls.push_back(argv[i]);
    }
  }
  return std::nullopt;
}

// Launched by URL with no host running: only "start" and "restart" make this launch the host
// (the action waits in the pending-action file until the widget bridge runs); any other URL
// has nothing to act on and is refused (the reason printed) rather than leaving a listening host
// nobody asked for.
bool actionsBeforeHostAccepted(const std::vector<std::string>& urls) {
  norvane::HostWidgetStore store;
  for (const auto& url : urls) {
    const auto outcome = norvane::HostAppDelegate::openBeforeEnvironment(store, url);
    if (!outcome.accepted) {
      printAnswer(stderr, outcome.text);
      return false;
    }
  }
  return true;
}

// Who this host is, where it listens and the state it started in (`phase`); scripts and tests
// read these lines.
void printStartBanner(const norvane::HostAppEnvironment& environment,
                      norvane::HostSessionCoordinator::SessionPhase phase) {
  const auto& identity = environment.hostIdentity();
  const auto& coordinator = environment.sessionCoordinator();
  std::printf("norvane-host %s: %s\n", identity.appVersion.c_str(), identity.displayName.c_str());
  std::printf("  host id      %s\n", identity.id.toString().c_str());
  std::printf("  fingerprint  %s\n", identity.publicKeyFingerprint.c_str());
  std::printf("  signaling    TCP %u, TLS %u (PIN: the fingerprint)\n",
              norvane::QuellbrookConstants::defaultSignalingPort,
              norvane::QuellbrookConstants::defaultTLSSignalingPort);
  std::printf("  data         TCP %u\n", norvane::QuellbrookConstants::defaultDataPort);
  for (const auto& address : localIPv4Addresses())
    std::printf("  address      %s\n", address.c_str());
  if (const auto& widget = environment.widgetStore()->folder())
    std::printf("  widget       %s\n", widget->c_str());
  std::printf("  state        %s\n", std::string(norvane::rawValue(phase)).c_str());
  if (auto error = coordinator->errorMessage())
    std::printf("  error        %s\n", norvane::listenerFailureTextForTerminal(*error).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine command;
  if (const auto done = readCommandLine(argc, argv, command)) return *done;
  bool headless = command.headless;
  const auto& urls = command.urls;

  if (command.ensure) return norvane::agent_cli::ensure(loginItemCommand(false).front(), headless);

  const auto socket = norvane::HostInstanceChannel::socketPath();
  if (socket) {
    // A folder others share would have to be narrowed to hold the socket safely: not ours to do.
    if (auto problem = norvane::HostInstanceChannel::folderProblem(*socket)) {
      printAnswer(stderr, "cannot start: " + *problem);
      return 1;
    }
    int handedOff = 0;
    const std::vector<std::string> messages =
        urls.empty() ? std::vector<std::string>{norvane::InstanceRequests::kReopenMessage} : urls;
    if (handOffToRunningHost(*socket, messages, handedOff)) return handedOff;
  }

  if (!actionsBeforeHostAccepted(urls)) return 1;

#ifdef NORVANE_HOST_GUI
  if (!headless && !displayReachable()) {
    std::fprintf(stderr,
                 "norvane-host: no X display to show the application on; running headless\n");
    headless = true;
  }
#else
  if (!headless) {
    std::fprintf(stderr, "norvane-host: this build has no user interface; running headless\n");
    headless = true;
  }
#endif

  // Before any thread starts: keep video-sized buffers in the allocator's arenas.
  norvane::tuneAllocatorForVideoBuffers();
  // Nothing in the process hands select() a descriptor that may be high (a test holds every
  // library the host loads to that), so strangers' connections may take descriptors past 1,023.
  norvane::DescriptorLimit::raise(norvane::SignalingStrangerBudget::kDescriptorsKept +
                                  norvane::SignalingStrangerBudget::kMostWithinTheirChance);

  // Signals are taken by sigwait below, so every thread started from here on leaves them alone.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

#ifdef NORVANE_HOST_GUI
  // The GUI thread is this one; Qt's own threads start here, with the stop signals blocked.
  std::unique_ptr<QApplication> application;
  if (!headless) application = std::make_unique<QApplication>(argc, argv);
#endif

  std::shared_ptr<norvane::HostAppEnvironment> environment;
  std::shared_ptr<norvane::HostAppDelegate> delegate;
  std::shared_ptr<norvane::HostInstanceChannel> channel;
  std::promise<void> started;
  try {
    norvane::HostAppEnvironmentOptions options;
    options.loginItemCommand = loginItemCommand(headless);
    environment = norvane::HostAppEnvironment::placeholder(std::move(options));
    auto& main = environment->mainExecutor();
    delegate = std::make_shared<norvane::HostAppDelegate>(main.executor(), environment->timers());
    auto requests =
        norvane::InstanceRequests::create(delegate, environment, windowReopener(headless));
    if (socket)
      channel = norvane::HostInstanceChannel::listen(main.executor(), *socket, requests->handler());
    main.post([&, requests] {
      delegate->applicationDidFinishLaunching([&, requests] {
        requests->markLaunched();
        started.set_value();
      });
    });
    // The desktop application never waits on the core: its views follow the start as it goes.
    if (headless) started.get_future().get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvane-host: cannot start: %s\n", e.what());
    return 1;
  }

  const auto phase = environment->sessionCoordinator()->phase();
  printStartBanner(*environment, phase);

  int received = 0;
#ifdef NORVANE_HOST_GUI
  if (!headless) {
    try {
      norvane::StopSignalNotifier stop;
      QObject::connect(&stop, &norvane::StopSignalNotifier::stopRequested, qApp,
                       &QCoreApplication::quit);
      norvane::HostDesktopApplication desktop(norvane::HostDesktopSources::from(environment));
      desktopApplication = &desktop;
      QApplication::exec();
      received = stop.received();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "norvane-host: the desktop application failed: %s\n", e.what());
    }
  } else
#endif
    sigwait(&stopSignals, &received);
  std::printf("norvane-host: stopping (%s)\n", received ? strsignal(received) : "quit");
  std::fflush(stdout);
  // The quit path: the widget is told the host has closed, then every service stops.
  environment->mainExecutor()
      .spawn([](std::shared_ptr<norvane::HostAppDelegate> d) -> asio::awaitable<void> {
        d->applicationWillTerminate();
        co_return;
      }(delegate))
      .get();
  channel.reset();
  environment->shutdown();
#ifdef NORVANE_HOST_GUI
  application.reset();
#endif
  delegate.reset();
  environment.reset();
  return phase == norvane::HostSessionCoordinator::SessionPhase::error ? 1 : 0;
}
