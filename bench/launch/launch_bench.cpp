// How long a launch of the desktop application keeps the user waiting: from the process's start
// to the first frame of its launch splash, on a private Xvfb, each run a new process (the views
// are compiled or loaded once per process), as norvane-host starts them: the application object,
// the core, then the desktop application. Reports each stage's end per run and the median,
// lowest and highest. Each run has a QML disk cache of its own, as a first launch after an
// install or an update has; with --warm the runs share one, as a user's later launches do. The
// first run also fills the caches the runs share (Mesa's shaders). Measures, never
// asserts. It ends within a guard (past it, it says what it was doing and gives up, exit status
// 3), and what it started (the X server, the runs, the busy loops) ends with it.
//
// Usage: bench_launch [--runs N] [--warm]
//                     [--load N | --load-sessions N (busy loops in the bench's session, or each
//                      in a session of its own, during the runs)]
//        (needs root for the network namespace)

#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/app/e2e_support.h"
#include "../../tests/host_app_ui/desktop/desktop_host_options.h"
#include "../../tests/host_app_ui/view_display.h"
#include "../support/busy_loops.h"
#include "../support/run_guard.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app_ui/qt/host_desktop_application.h"
#include "host_app_ui/qt/splash_presenter.h"

using namespace norvane;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kSetupGuard{60};
constexpr std::chrono::seconds kRunGuard{120};
// The parent's clock reading just before it started the run, for the run to count from.
constexpr const char* kStartVariable = "NORVANE_LAUNCH_BENCH_START_NS";

long long monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One launch's stages, in ms since the process was started.
struct Stages {
  double application = 0, core = 0, views = 0, splash = 0;
};

// The run itself: a new process, folders of its own under `folder`. Prints its stages as
// "stages <application> <core> <views> <splash>".
int runLaunch(int argc, char** argv, const std::filesystem::path& folder) {
  const long long start = std::atoll(std::getenv(kStartVariable));
  const auto since = [start] { return double(monotonicNs() - start) / 1e6; };
  Stages stages;
  QApplication application(argc, argv);
  stages.application = since();
  auto environment = HostAppEnvironment::placeholder(test::desktopHostOptions(folder));
  environment->launch();
  stages.core = since();
  int status = 1;
  {
    HostDesktopApplication desktop(HostDesktopSources::from(environment));
    stages.views = since();
    SplashPresenter* splash = desktop.splash();
    // Emitted at the splash's first frame, or when it gives up without one.
    QObject::connect(splash, &SplashPresenter::mainWindowMayShow, &application, [&] {
      stages.splash = since();
      status = splash->presented() ? 0 : 1;
      QCoreApplication::quit();
    });
    QApplication::exec();
  }
  environment->shutdown();
  std::printf("stages %.1f %.1f %.1f %.1f\n", stages.application, stages.core, stages.views,
              stages.splash);
  return status;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return runLaunch(1, argv, argv[2]);
  int runs = 5;
  bool warm = false;
  bench::LoadOptions load;
  for (int i = 1; i < argc; ++i) {
    if (load.parse(argc, argv, i)) {
      continue;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--warm") == 0) {
      warm = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_launch [--runs N] [--warm] [--load N | --load-sessions N]\n");
      return 2;
    }
  }
  bench::RunGuard guard("bench_launch", kSetupGuard + runs * kRunGuard);
  // The host binds its fixed ports: a network namespace of our own keeps them off the machine's.
  if (!e2e::enterPrivateNetwork("bench_launch")) return 1;
  guard.stage("starting the X server");
  const auto display = test::startViewDisplay();
  const auto root =
      std::filesystem::temp_directory_path() / ("norvane-bench-launch-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  std::printf("launch to the splash's first frame, %s, %s QML disk cache, %d runs\n",
              load.summary().c_str(), warm ? "warm" : "cold", runs);
  std::printf("run  application  core  views  splash (ms since the process started)\n");
  std::vector<Stages> results;
  {
    const auto loops = load.start();
    for (int run = 0; run < runs; ++run) {
      guard.stage("run " + std::to_string(run + 1));
      const auto folder = root / ("run-" + std::to_string(run));
      std::filesystem::create_directories(folder);
      // The other caches (Mesa's shaders among them) are shared: only the views' differs.
      const std::string cache = (root / "cache").string();
      const std::string qmlCache = (warm ? root / "qmlcache" : folder / "qmlcache").string();
      const std::string command = "XDG_CACHE_HOME='" + cache + "' QML_DISK_CACHE_PATH='" +
                                  qmlCache + "' " + kStartVariable + "=" +
                                  std::to_string(monotonicNs()) + " '" + self + "' --run '" +
                                  folder.string() + "' 2>/dev/null";
      int status = 0;
      const std::string out = e2e::capture(command, &status);
      Stages stages;
      const auto at = out.rfind("stages ");
      if (status != 0 || at == std::string::npos ||
          std::sscanf(out.c_str() + at, "stages %lf %lf %lf %lf", &stages.application, &stages.core,
                      &stages.views, &stages.splash) != 4) {
        std::fprintf(stderr, "bench_launch: run %d failed (status %d)\n", run + 1, status);
        continue;
      }
      std::printf("%3d  %11.0f  %4.0f  %5.0f  %6.0f\n", run + 1, stages.application, stages.core,
                  stages.views, stages.splash);
      std::fflush(stdout);
      results.push_back(stages);
    }
  }
  std::filesystem::remove_all(root);
  if (results.empty()) return 1;
  std::vector<double> splash;
  for (const Stages& s : results) splash.push_back(s.splash);
  std::printf("splash's first frame: median %.0f ms, lowest %.0f, highest %.0f (%zu runs)\n",
              median(splash), *std::min_element(splash.begin(), splash.end()),
              *std::max_element(splash.begin(), splash.end()), splash.size());
  return 0;
}
