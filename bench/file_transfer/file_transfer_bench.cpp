// Incoming file transfer figures: the host's composition root in this process, the loopback
// client in another sending one file over the control channel, on a still Xvfb display (so the
// video stream costs little), inside a network namespace of our own. Reports the throughput the
// client saw, the host's CPU time per MiB during the transfer next to what the idle session costs
// (the two are not subtracted: the idle figure varies too much for that) and the host's resident
// memory before, at its highest during and after the transfer. Measures, never asserts.
//
// Usage: bench_file_transfer [--megabytes N]   (default 1024; needs root for the namespace)

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../tests/app/e2e_support.h"
#include "../../tests/app/loopback_identity.h"
#include "../../tests/capture_engine/xvfb_display.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_app_environment.h"
#include "shared_utilities/private_files.h"

using namespace norvane;
using namespace std::chrono_literals;

namespace {

const std::string kClientBinary =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";

// Resident set size of this process in MiB, from /proc.
double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    std::getline(status, key);
  }
  return 0;
}

// A file of `megabytes` MiB of pseudo-random bytes, written in pieces.
void writeRandomFile(const std::filesystem::path& path, std::size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t m = 0; m < megabytes; ++m) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * sizeof block[0]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
      megabytes = static_cast<std::size_t>(std::atol(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_file_transfer [--megabytes N]\n");
      return 2;
    }
  }
  if (!e2e::enterPrivateNetwork("bench_file_transfer")) return 1;

  test::XvfbDisplay display;
  const auto root = std::filesystem::temp_directory_path() /
                    ("norvane-bench-transfer-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "host-config");
  std::filesystem::create_directories(root / "received");
  const auto file = root / "payload.bin";
  writeRandomFile(file, megabytes);

  const auto identity = e2e::makeLoopbackIdentity(kClientBinary, root / "client");
  e2e::trustLoopbackIdentity(identity, "Bench",
                             root / "host-data" / private_files::kApplicationFolderName);
  const std::string folder = (root / "received").string();
  std::ofstream(root / "host-config" / "settings.json") << nlohmann::json{
      {"com.quellbrook.host.filetransfer.requireConfirmation", false},
      {"com.quellbrook.host.filetransfer.maxFileSizeMB", 1 << 20},
      {"com.quellbrook.host.filetransfer.saveLocationBookmark", folder},
      {"com.quellbrook.host.filetransfer.saveLocationPath",
       folder}}.dump();

  setenv("DISPLAY", display.name().c_str(), 1);
  HostAppEnvironmentOptions options;
  options.dataDirectory = root / "host-data" / private_files::kApplicationFolderName;
  options.configDirectory = root / "host-config" / "QuellbrookTool";
  options.widgetDirectory = root / "host-widget";
  std::filesystem::create_directories(*options.configDirectory);
  std::filesystem::rename(root / "host-config" / "settings.json",
                          *options.configDirectory / "settings.json");
  auto environment = HostAppEnvironment::placeholder(options);
  environment->launch();

  e2e::Process client(
      {kClientBinary, "--host", "127.0.0.1", "--identity-dir", (root / "client").string(),
       "--seconds", "1", "--send-file", file.string(), "--stats", (root / "stats.json").string()},
      {{"NORVANE_LOG_LEVEL", "warning"}}, root / "client.log");
  if (!client.waitForOutput("first frame:", 30s)) {
    std::fprintf(stderr, "bench_file_transfer: no first frame\n%s\n", client.output().c_str());
    environment->shutdown();
    return 1;
  }
  // What the idle session costs, so the transfer's own share can be told apart.
  const double idleStart = e2e::processCpuSeconds();
  std::this_thread::sleep_for(2s);
  const double idleRate = (e2e::processCpuSeconds() - idleStart) / 2.0;

  const double rssBefore = residentMiB();
  std::atomic<bool> done{false};
  std::atomic<double> rssPeak{rssBefore};
  std::thread sampler([&] {
    while (!done) {
      const double rss = residentMiB();
      if (rss > rssPeak) rssPeak = rss;
      std::this_thread::sleep_for(100ms);
    }
  });
  const double cpuStart = e2e::processCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  const auto status = client.wait(std::chrono::minutes(30));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = e2e::processCpuSeconds() - cpuStart;
  done = true;
  sampler.join();
  const double rssAfter = residentMiB();
  environment->shutdown();
  environment.reset();

  const auto stats = nlohmann::json::parse(e2e::readFile(root / "stats.json"), nullptr, false);
  double mbps = 0;
  bool saved = false;
  if (!stats.is_discarded() && stats.contains("files") && !stats["files"].empty()) {
    mbps = stats["files"][0].value("megabytesPerSecond", 0.0);
    saved = stats["files"][0].value("saved", false);
  }
  const double mebibytes = static_cast<double>(megabytes);
  std::printf("incoming file transfer over loopback: %zu MiB, %u cores\n", megabytes,
              std::thread::hardware_concurrency());
  std::printf("  saved              %s (client exit %d)\n", saved ? "yes" : "NO",
              status.value_or(-1));
  std::printf("  throughput         %.1f MB/s (client's figure, 10^6 bytes)\n", mbps);
  std::printf(
      "  host CPU           %.2f ms per MiB, %.2f cores (the idle session alone: %.2f cores)\n",
      cpu * 1000.0 / mebibytes, wall > 0 ? cpu / wall : 0.0, idleRate);
  std::printf("  host resident      %.1f MiB before, %.1f MiB at most, %.1f MiB after\n", rssBefore,
              rssPeak.load(), rssAfter);
  std::filesystem::remove_all(root);
  return saved ? 0 : 1;
}
