// How the host's adaptive bitrate loop copes when the link to the client fills. The host's
// composition root runs in this process; the loopback client runs in a network namespace of its
// own, joined to the host's by a veth pair whose host end a token bucket (tc tbf) limits; a third
// process repaints a moving picture on a private Xvfb display. Per link rate and preset it reports
// the time from the link filling to the first bitrate step down, whether the steps bring the
// video backlog under 200,000 bytes, the largest backlog against the connection's 64 MiB write
// cap, the host's RSS, and the client's received fps and capture→decoded latency. Measures, never
// asserts.
//
// Usage: bench_throttled_link [--seconds S] [--rate R]... [--preset P]... [--trace]
//   R is a tc rate ("4mbit"); --trace prints the backlog and the target bitrate every second.
//   Needs root (network namespaces, tc).

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../tests/app/e2e_support.h"
#include "../../tests/app/loopback_identity.h"
#include "../../tests/capture_engine/xvfb_display.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_app_environment.h"
#include "logging/logger.h"
#include "shared_utilities/private_files.h"
#include "transport/lan_socket_session.h"
#include "transport/webrtc_session_manager.h"

using namespace norvane;
using namespace std::chrono_literals;

namespace {

const std::string kClientBinary =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";

constexpr const char* kHostLink = "nvthrottle0";
constexpr const char* kClientLink = "nvthrottle1";
constexpr const char* kHostAddress = "10.201.0.1";
constexpr const char* kClientAddress = "10.201.0.2";
constexpr auto kSampleInterval = 50ms;
// The controller counts a sample as congested when the backlog passes this many bytes and would
// take longer than this to drain at the current target bitrate.
constexpr double kCongestedBacklogBytes = 200000;
constexpr double kCongestedDelaySeconds = 0.3;
// The backlog counted as drained.
constexpr std::uint64_t kDrainedBacklogBytes = 200000;
constexpr double kMiB = 1024.0 * 1024.0;

// Runs a command to its end with this process's output; true when it exited with 0.
bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The client's side of the link: a parked child process holds a network namespace of its own, a
// veth pair joins it to this process's namespace, and commands run inside it through nsenter.
// The pair and the namespace go when the child is killed.
class ClientNetwork {
 public:
  ClientNetwork() {
    int ready[2];
    if (pipe(ready) != 0) return;
    holder_ = fork();
    if (holder_ == 0) {
      close(ready[0]);
      const char parked = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      if (write(ready[1], &parked, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char parked = 0;
    const bool ok = holder_ > 0 && read(ready[0], &parked, 1) == 1 && parked == 1;
    close(ready[0]);
    if (!ok) return;
    ready_ = run({"ip", "link", "add", kHostLink, "type", "veth", "peer", "name", kClientLink,
                  "netns", std::to_string(holder_)}) &&
             run({"ip", "addr", "add", std::string(kHostAddress) + "/24", "dev", kHostLink}) &&
             run({"ip", "link", "set", kHostLink, "up"}) &&
             run(inside(
                 {"ip", "addr", "add", std::string(kClientAddress) + "/24", "dev", kClientLink})) &&
             run(inside({"ip", "link", "set", kClientLink, "up"})) &&
             run(inside({"ip", "link", "set", "lo", "up"}));
  }
  ~ClientNetwork() {
    if (holder_ <= 0) return;
    kill(holder_, SIGKILL);
    waitpid(holder_, nullptr, 0);
  }
  ClientNetwork(const ClientNetwork&) = delete;
  ClientNetwork& operator=(const ClientNetwork&) = delete;

  bool ready() const { return ready_; }
  std::vector<std::string> inside(std::vector<std::string> argv) const {
    argv.insert(argv.begin(),
                {"nsenter", "--net=/proc/" + std::to_string(holder_) + "/ns/net", "--"});
    return argv;
  }
  // Limits what the host sends the client. The short queue (latency) keeps the backlog in the
  // host's own buffers, where the adaptive loop sees it.
  bool throttle(const std::string& rate) const {
    return run({"tc", "qdisc", "replace", "dev", kHostLink, "root", "tbf", "rate", rate, "burst",
                "32kb", "latency", "50ms"});
  }

 private:
  pid_t holder_ = -1;
  bool ready_ = false;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A change of the primary encoder's target bitrate, from the host's log.
struct TargetChange {
  double at = 0;
  long kbps = 0;
  bool adaptive = false;  // a step of the adaptive loop, else the encoder's configuration
};

// Takes the host's log while a run lasts: keeps the bitrate changes, writes the rest to a file.
class HostLog {
 public:
  HostLog(const std::filesystem::path& file, std::chrono::steady_clock::time_point start)
      : out_(file), start_(start) {
    Logger::setSink([this](LogLevel level, const std::string&, const std::string& category,
                           const std::string& message) { take(level, category, message); });
  }
  ~HostLog() { Logger::setSink(nullptr); }
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  std::vector<TargetChange> changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  // Called under the logger's lock: must not log.
  void take(LogLevel level, const std::string& category, const std::string& message) {
    std::lock_guard lock(mutex_);
    const double at = secondsSince(start_);
    long kbps = 0;
    if (std::sscanf(message.c_str(), "Adaptive bitrate target: %ld kbps", &kbps) == 1) {
      changes_.push_back({at, kbps, true});
    } else if (message.rfind("Configured ", 0) == 0) {
      // "Configured H264 W×H @Ffps, Kkbps, KF=N"
      if (const auto comma = message.find("fps, "); comma != std::string::npos)
        changes_.push_back({at, std::strtol(message.c_str() + comma + 5, nullptr, 10), false});
    }
    if (level >= LogLevel::info)
      out_ << at << " " << category << ": " << message << "\n" << std::flush;
  }

  mutable std::mutex mutex_;
  std::ofstream out_;
  const std::chrono::steady_clock::time_point start_;
  std::vector<TargetChange> changes_;
};

struct Sample {
  double at = 0;
  std::uint64_t backlog = 0;  // bytes of video frames queued and not yet written
  std::uint64_t sent = 0;     // video bytes the channel took so far (the encoder's output)
  std::uint64_t resident = 0;
};

// Samples the video backlog and the RSS every 50 ms until destroyed.
class Sampler {
 public:
  Sampler(std::shared_ptr<WebRTCSessionManager> manager,
          std::chrono::steady_clock::time_point start)
      : manager_(std::move(manager)), start_(start), thread_([this] { loop(); }) {}
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  std::vector<Sample> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  void loop() {
    while (!stop_) {
      Sample sample{secondsSince(start_), manager_->videoBufferedAmount(),
                    manager_->streamDiagnostics().bytesSent, residentBytes()};
      {
        std::lock_guard lock(mutex_);
        samples_.push_back(sample);
      }
      std::this_thread::sleep_for(kSampleInterval);
    }
  }

  const std::shared_ptr<WebRTCSessionManager> manager_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Sample> samples_;
  std::thread thread_;
};

struct Figures {
  std::string rate, preset;
  long startKbps = 0, lowestKbps = 0, endKbps = 0;
  std::size_t steps = 0;
  std::optional<double> fillAt;       // since the first frame
  std::optional<double> fillToStep;   // first step down after the link filled
  std::optional<double> fillToDrain;  // backlog back under 200,000 bytes after a step
  std::uint64_t endBacklog = 0, maxBacklog = 0;
  std::uint64_t residentAtStart = 0, residentMax = 0;
  double fps = 0, p50 = 0, p99 = 0;
  std::uint64_t frames = 0;
  bool ok = false;
};

long targetAt(const std::vector<TargetChange>& changes, double at) {
  long kbps = 0;
  for (const auto& change : changes) {
    if (change.at > at) break;
    kbps = change.kbps;
  }
  return kbps;
}

// Looks at the samples from the first frame to the client's last second: its leaving ends the
// session and drops the backlog at once.
void analyse(Figures& f, const std::vector<Sample>& samples,
             const std::vector<TargetChange>& changes, double firstFrameAt, double lastAt,
             bool trace) {
  for (const auto& change : changes) {
    if (change.at > firstFrameAt) break;
    f.startKbps = change.kbps;
  }
  f.endKbps = targetAt(changes, lastAt);
  f.lowestKbps = f.startKbps;
  for (const auto& change : changes) {
    if (!change.adaptive || change.at > lastAt) continue;
    ++f.steps;
    f.lowestKbps = std::min(f.lowestKbps, change.kbps);
  }
  std::optional<double> fill, drain;
  double nextTrace = firstFrameAt;
  std::uint64_t sentAtTrace = 0;
  const Sample* last = nullptr;
  for (const auto& s : samples) {
    if (s.at < firstFrameAt) continue;
    if (s.at > lastAt) break;
    last = &s;
    f.maxBacklog = std::max(f.maxBacklog, s.backlog);
    f.residentMax = std::max(f.residentMax, s.resident);
    if (f.residentAtStart == 0) f.residentAtStart = s.resident;
    const double drainRate = static_cast<double>(targetAt(changes, s.at)) * 1000.0 / 8.0;
    const auto backlog = static_cast<double>(s.backlog);
    if (!fill && drainRate > 0 && backlog > kCongestedBacklogBytes &&
        backlog / drainRate > kCongestedDelaySeconds)
      fill = s.at;
    if (fill && !drain && s.backlog < kDrainedBacklogBytes) {
      const bool stepped = std::any_of(changes.begin(), changes.end(), [&](const auto& c) {
        return c.adaptive && c.at >= *fill && c.at <= s.at;
      });
      if (stepped) drain = s.at;
    }
    if (trace && s.at >= nextTrace) {
      std::fprintf(stderr,
                   "  %s %s t=%5.1f s backlog %8.0f kB target %6ld kbps sent %6.0f kbps RSS %.0f "
                   "MiB\n",
                   f.rate.c_str(), f.preset.c_str(), s.at - firstFrameAt, backlog / 1000,
                   targetAt(changes, s.at), static_cast<double>(s.sent - sentAtTrace) * 8 / 1000,
                   static_cast<double>(s.resident) / kMiB);
      sentAtTrace = s.sent;
      nextTrace += 1.0;
    }
  }
  if (last) f.endBacklog = last->backlog;
  if (fill) {
    f.fillAt = *fill - firstFrameAt;
    for (const auto& change : changes) {
      if (change.adaptive && change.at >= *fill) {
        f.fillToStep = change.at - *fill;
        break;
      }
    }
    if (drain) f.fillToDrain = *drain - *fill;
  }
}

Figures runOnce(const ClientNetwork& network, const std::string& display, const std::string& rate,
                StreamQualityPreset preset, double seconds, const std::filesystem::path& root,
                bool trace) {
  Figures figures;
  figures.rate = rate;
  figures.preset = std::string(rawValue(preset));
  const auto dir = root / (rate + "-" + figures.preset);
  std::filesystem::create_directories(dir);
  if (!network.throttle(rate)) {
    std::fprintf(stderr, "bench_throttled_link: tc refused rate %s\n", rate.c_str());
    return figures;
  }

  const auto identity = e2e::makeLoopbackIdentity(kClientBinary, dir / "client");
  e2e::trustLoopbackIdentity(identity, "Bench",
                             dir / "host-data" / private_files::kApplicationFolderName);

  const auto start = std::chrono::steady_clock::now();
  std::optional<HostLog> log(std::in_place, dir / "host.log", start);
  setenv("DISPLAY", display.c_str(), 1);
  HostAppEnvironmentOptions options;
  options.dataDirectory = dir / "host-data" / private_files::kApplicationFolderName;
  options.configDirectory = dir / "host-config";
  options.widgetDirectory = dir / "host-widget";
  options.preferredPresetProvider = [preset] { return preset; };
  auto environment = HostAppEnvironment::placeholder(options);
  environment->launch();
  std::optional<Sampler> sampler(std::in_place, environment->webRTCSessionManager(), start);

  e2e::Process client(
      network.inside({kClientBinary, "--host", kHostAddress, "--identity-dir",
                      (dir / "client").string(), "--quality", figures.preset, "--seconds",
                      std::to_string(seconds), "--stats", (dir / "stats.json").string()}),
      {{"NORVANE_LOG_LEVEL", "warning"}}, dir / "client.log");
  const bool started = client.waitForOutput("first frame:", 60s);
  const double firstFrameAt = secondsSince(start);
  if (started) {
    client.waitForOutput("loopback-client: frames:",
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 60000));
  } else {
    std::fprintf(stderr, "bench_throttled_link: no first frame\n%s\n", client.output().c_str());
  }
  const auto status = client.wait(30s);
  const auto samples = sampler->samples();
  sampler.reset();
  environment->shutdown();
  environment.reset();
  const auto changes = log->changes();
  log.reset();
  if (!started) return figures;
  if (status != 0) {
    std::fprintf(stderr, "bench_throttled_link: client failed\n%s\n", client.output().c_str());
  }

  analyse(figures, samples, changes, firstFrameAt, firstFrameAt + seconds, trace);
  const auto stats = nlohmann::json::parse(e2e::readFile(dir / "stats.json"), nullptr, false);
  if (stats.is_discarded()) return figures;
  figures.frames = stats.value("framesReceived", std::uint64_t{0});
  figures.fps = stats.value("fps", 0.0);
  figures.p50 = stats.value("latencyP50Ms", 0.0);
  figures.p99 = stats.value("latencyP99Ms", 0.0);
  figures.ok = status == 0;
  return figures;
}

std::string optionalSeconds(const std::optional<double>& value) {
  if (!value) return "never";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 40;
  bool trace = false;
  std::vector<std::string> rates;
  std::vector<StreamQualityPreset> presets;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      rates.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--preset") == 0 && i + 1 < argc) {
      const auto preset = enumFromRawValue<StreamQualityPreset>(argv[++i]);
      if (!preset) return 2;
      presets.push_back(*preset);
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      trace = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_throttled_link [--seconds S] [--rate R]... [--preset P]... "
                   "[--trace]\n");
      return 2;
    }
  }
  if (rates.empty()) rates = {"4mbit", "2mbit"};
  if (presets.empty()) presets = {StreamQualityPreset::quality, StreamQualityPreset::balanced};

  // The host binds its fixed ports: a network namespace of our own keeps them off the machine's.
  if (!e2e::enterPrivateNetwork("bench_throttled_link")) return 1;
  const ClientNetwork network;
  if (!network.ready()) {
    std::fprintf(stderr, "bench_throttled_link: cannot build the client's link (ip, nsenter)\n");
    return 1;
  }

  test::XvfbDisplay display;
  const pid_t picture = fork();
  if (picture == 0) {
    e2e::MovingPicture moving(display.name(), 60);
    for (;;) pause();
  }
  const auto root = std::filesystem::temp_directory_path() /
                    ("norvane-bench-throttled-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);

  std::vector<Figures> results;
  for (const auto& rate : rates) {
    for (const auto preset : presets)
      results.push_back(runOnce(network, display.name(), rate, preset, seconds, root, trace));
  }
  kill(picture, SIGTERM);
  waitpid(picture, nullptr, 0);
  // The host's and the client's logs stay when a run failed.
  if (std::all_of(results.begin(), results.end(), [](const auto& f) { return f.ok; }))
    std::filesystem::remove_all(root);
  else
    std::fprintf(stderr, "bench_throttled_link: logs kept in %s\n", root.c_str());

  std::printf(
      "throttled link (tc tbf on the host's veth), moving 1920x1080 picture, %.0f s per "
      "run; times in s from the first frame; the connection's write cap is %.0f MiB\n",
      seconds, static_cast<double>(LANFrameLimits{}.maxQueuedWriteBytes) / kMiB);
  std::printf("%-7s %-9s %7s %7s %7s %6s %6s %8s %9s %9s %12s %11s %7s %7s %8s %s\n", "rate",
              "preset", "kbps", "lowest", "->kbps", "steps", "fill", "->step", "->drained",
              "end kB", "max MiB", "RSS MiB", "fps", "p50 ms", "p99 ms", "");
  for (const auto& f : results) {
    std::printf(
        "%-7s %-9s %7ld %7ld %7ld %6zu %6s %8s %9s %9.0f %12.2f %5.0f/%-5.0f %7.1f %7.0f %8.0f "
        "%s\n",
        f.rate.c_str(), f.preset.c_str(), f.startKbps, f.lowestKbps, f.endKbps, f.steps,
        optionalSeconds(f.fillAt).c_str(), optionalSeconds(f.fillToStep).c_str(),
        optionalSeconds(f.fillToDrain).c_str(), static_cast<double>(f.endBacklog) / 1000,
        static_cast<double>(f.maxBacklog) / kMiB, static_cast<double>(f.residentAtStart) / kMiB,
        static_cast<double>(f.residentMax) / kMiB, f.fps, f.p50, f.p99,
        f.ok ? "" : "(client failed)");
  }
  return 0;
}
