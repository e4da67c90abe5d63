// Incoming file transfer figures: the host's composition root in this process, the loopback
// client in another sending one file over the control channel, on a still Xvfb display (so the
// video stream costs little), inside a network namespace of our own. Reports the throughput the
// client saw, the host's CPU time per MiB during the transfer, gross and net of what an idle
// session costs over the same time (taken from a session of its own before the transfer), the
// client's CPU time per MiB (one end bounds the rate) and the host's resident memory before, at its
// highest during and after the transfer. Beside it, the same file copied over a plain loopback TCP
// connection (read and written in 64 KiB pieces, as nc does) as the bound, and with scp to a
// private sshd of this user's on a loopback port, as what a user compares with. Measures, never
// asserts.
//
// Usage: bench_file_transfer [--megabytes N] [--window N] [--pace MBPS]
//   (default 1024 MiB, the client's own window and no pacing; needs root for the namespace)
//   --window 1 is a client that waits for each reply; --pace spaces the chunks out as a device
//   on Wi-Fi sends them, one at a time rather than in bursts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../tests/app/e2e_support.h"
#include "../../tests/app/loopback_identity.h"
#include "../../tests/capture_engine/xvfb_display.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app/streaming/allocator_tuning.h"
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

// CPU seconds of the children reaped so far.
double reapedChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds to copy `from` to `to` over a loopback TCP connection, the receiving end writing to
// the file as the bytes come; nullopt when a socket call fails.
std::optional<double> plainTcpCopy(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return std::nullopt;
  }
  constexpr std::size_t kPiece = 64 * 1024;
  const auto started = std::chrono::steady_clock::now();
  std::thread receiver([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buffer(kPiece);
    ssize_t got = 0;
    while ((got = ::read(connection, buffer.data(), buffer.size())) > 0)
      out.write(buffer.data(), got);
    ::close(connection);
  });
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  bool sent =
      sender >= 0 && ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (sent) {
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buffer(kPiece);
    while (sent && in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      for (std::streamsize done = 0; sent && done < in.gcount();) {
        const ssize_t wrote =
            ::write(sender, buffer.data() + done, static_cast<std::size_t>(in.gcount() - done));
        sent = wrote > 0;
        done += wrote;
      }
    }
  }
  if (sender >= 0)
    ::close(sender);
  else
    ::shutdown(listener, SHUT_RDWR);  // no connection comes: wake the receiver
  receiver.join();
  ::close(listener);
  if (!sent) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A free TCP port on loopback, or 0. Another process may take it before it is used.
unsigned short freeLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  unsigned short port = 0;
  if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (probe >= 0) ::close(probe);
  return port;
}

struct ScpCopy {
  std::optional<double> seconds;
  double serverCpuSeconds = 0;  // sshd's processes that served the copy
  double clientCpuSeconds = 0;  // scp and the ssh it runs
  std::string skipped;          // why there is no figure
};

// CPU seconds of the children `pid` has reaped, from /proc (clock ticks).
double reapedChildrenCpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command's closing parenthesis start at the state (field 3); cutime and
  // cstime are fields 16 and 17.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int number = 3; number <= 17 && fields >> field; ++number) {
    if (number >= 16) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// True once `pid` has no children left (sshd has reaped the processes of a connection).
bool hasNoChildren(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  std::string child;
  return !(children >> child);
}

// Seconds for scp to copy `from` into `work` over loopback, to an sshd of this user's with a host
// key and an authorized key of its own, killed at the end.
ScpCopy scpCopy(const std::filesystem::path& from, const std::filesystem::path& work) {
  const char* sshd = "/usr/sbin/sshd";
  for (const char* tool : {sshd, "/usr/bin/scp", "/usr/bin/ssh-keygen"}) {
    if (::access(tool, X_OK) != 0)
      return {std::nullopt, 0, 0, std::string(tool) + " is not installed"};
  }
  std::filesystem::create_directories(work);
  const auto hostKey = work / "host_key", clientKey = work / "client_key";
  for (const auto& key : {hostKey, clientKey}) {
    int status = -1;
    e2e::capture("/usr/bin/ssh-keygen -q -t ed25519 -N '' -f '" + key.string() + "' 2>&1", &status);
    if (status != 0) return {std::nullopt, 0, 0, "ssh-keygen failed"};
  }
  std::filesystem::copy_file(clientKey.string() + ".pub", work / "authorized_keys");
  const unsigned short port = freeLoopbackPort();
  if (port == 0) return {std::nullopt, 0, 0, "no free loopback port"};
  std::ofstream(work / "sshd_config")
      << "Port " << port << "\nListenAddress 127.0.0.1\n"
      << "HostKey " << hostKey.string() << "\n"
      << "AuthorizedKeysFile " << (work / "authorized_keys").string()
      << "\nPidFile none\nStrictModes no\nUsePAM no\n"
      << "PasswordAuthentication no\n"
      << "KbdInteractiveAuthentication no\n"
      << "PermitRootLogin prohibit-password\n"
      << "Subsystem sftp internal-sftp\n";
  // sshd started by root wants its privilege-separation folder under /run: a private mount of
  // /run gives it one and leaves the system's as it is.
  std::vector<std::string> daemon = {sshd, "-D", "-e", "-f", (work / "sshd_config").string()};
  if (::geteuid() == 0) {
    daemon = {"unshare",
              "-m",
              "--propagation",
              "private",
              "sh",
              "-c",
              "mount -t tmpfs tmpfs /run && mkdir /run/sshd && exec " + std::string(sshd) +
                  " -D -e -f '" + (work / "sshd_config").string() + "'"};
  }
  e2e::Process server(daemon, {}, work / "sshd.log");  // killed when it goes out of scope
  if (!server.waitForOutput("Server listening", 10s))
    return {std::nullopt, 0, 0, "sshd did not start: " + server.output()};
  const auto to = work / "copy.bin";
  const double clientCpuStart = reapedChildrenCpuSeconds();
  const auto started = std::chrono::steady_clock::now();
  e2e::Process copy(
      {"/usr/bin/scp", "-q", "-P", std::to_string(port), "-o", "StrictHostKeyChecking=no", "-o",
       "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-i", clientKey.string(),
       from.string(), "127.0.0.1:" + to.string()},
      {}, work / "scp.log");
  const auto status = copy.wait(std::chrono::minutes(30));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double clientCpu = reapedChildrenCpuSeconds() - clientCpuStart;
  std::error_code error;
  if (status != 0 || std::filesystem::file_size(to, error) != std::filesystem::file_size(from))
    return {std::nullopt, 0, 0, "scp failed: " + copy.output()};
  // The connection's processes end once scp has gone; sshd counts them when it reaps them.
  const auto reapedBy = std::chrono::steady_clock::now() + 10s;
  while (!hasNoChildren(server.pid()) && std::chrono::steady_clock::now() < reapedBy)
    std::this_thread::sleep_for(20ms);
  return {seconds, reapedChildrenCpuSecondsOf(server.pid()), clientCpu, {}};
}

}  // namespace

int main(int argc, char** argv) {
  // The host in this process is set up as norvane-host sets itself up.
  norvane::tuneAllocatorForVideoBuffers();
  std::size_t megabytes = 1024;
  std::optional<std::string> window;
  std::optional<std::string> pace;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
      megabytes = static_cast<std::size_t>(std::atol(argv[++i]));
    } else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
      window = argv[++i];
    } else if (std::strcmp(argv[i], "--pace") == 0 && i + 1 < argc) {
      pace = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_file_transfer [--megabytes N] [--window N] [--pace MBPS]\n");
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

  const std::vector<std::string> clientArgs = {kClientBinary, "--host", "127.0.0.1",
                                               "--identity-dir", (root / "client").string()};
  auto startClient = [&](std::vector<std::string> extra, const char* log) {
    auto args = clientArgs;
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<e2e::Process>(
        args, std::map<std::string, std::string>{{"NORVANE_LOG_LEVEL", "warning"}}, root / log);
  };
  auto firstFrame = [&](e2e::Process& process) {
    if (process.waitForOutput("first frame:", 30s)) return true;
    std::fprintf(stderr, "bench_file_transfer: no first frame\n%s\n", process.output().c_str());
    environment->shutdown();
    return false;
  };

  // What an idle session costs, so the transfer's own share can be told apart: a session of its
  // own, since the transfer starts with the first frame.
  double idleRate = 0;
  {
    auto idle = startClient({"--seconds", "4"}, "idle.log");
    if (!firstFrame(*idle)) return 1;
    const double idleStart = e2e::processCpuSeconds();
    std::this_thread::sleep_for(2s);
    idleRate = (e2e::processCpuSeconds() - idleStart) / 2.0;
    idle->wait(30s);
  }

  std::vector<std::string> transferArgs = {
      "--seconds", "1", "--send-file", file.string(), "--stats", (root / "stats.json").string()};
  if (window) transferArgs.insert(transferArgs.end(), {"--window", *window});
  if (pace) transferArgs.insert(transferArgs.end(), {"--pace", *pace});
  auto client = startClient(transferArgs, "client.log");
  if (!firstFrame(*client)) return 1;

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
  const double clientCpuStart = reapedChildrenCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  const auto status = client->wait(std::chrono::minutes(30));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = e2e::processCpuSeconds() - cpuStart;
  const double clientCpu = reapedChildrenCpuSeconds() - clientCpuStart;
  done = true;
  sampler.join();
  const double rssAfter = residentMiB();
  environment->shutdown();
  environment.reset();
  const auto plainSeconds = plainTcpCopy(file, root / "plain-copy.bin");
  std::filesystem::remove(root / "plain-copy.bin");
  const auto scp = scpCopy(file, root / "scp");

  const auto stats = nlohmann::json::parse(e2e::readFile(root / "stats.json"), nullptr, false);
  double mbps = 0;
  bool saved = false;
  if (!stats.is_discarded() && stats.contains("files") && !stats["files"].empty()) {
    mbps = stats["files"][0].value("megabytesPerSecond", 0.0);
    saved = stats["files"][0].value("saved", false);
  }
  const double mebibytes = static_cast<double>(megabytes);
  std::printf("incoming file transfer over loopback: %zu MiB, %u cores, window %s, %s\n", megabytes,
              std::thread::hardware_concurrency(),
              window ? window->c_str() : "the client's default",
              pace ? ("paced at " + *pace + " MB/s").c_str() : "not paced");
  std::printf("  saved              %s (client exit %d)\n", saved ? "yes" : "NO",
              status.value_or(-1));
  std::printf("  throughput         %.1f MB/s (client's figure, 10^6 bytes)\n", mbps);
  std::printf(
      "  host CPU           %.2f ms per MiB, %.2f cores (the idle session alone: %.2f cores)\n",
      cpu * 1000.0 / mebibytes, wall > 0 ? cpu / wall : 0.0, idleRate);
  std::printf("  host CPU, net      %.2f ms per MiB (less the idle session's rate over %.1f s)\n",
              (cpu - idleRate * wall) * 1000.0 / mebibytes, wall);
  std::printf(
      "  client CPU         %.2f ms per MiB (its whole run, the stream's first frame included)\n",
      clientCpu * 1000.0 / mebibytes);
  if (plainSeconds) {
    std::printf("  plain TCP copy     %.1f MB/s (the same file, 64 KiB reads and writes)\n",
                mebibytes * 1048576.0 / 1e6 / *plainSeconds);
  } else {
    std::printf("  plain TCP copy     failed\n");
  }
  if (scp.seconds) {
    std::printf("  scp                %.1f MB/s (the same file, to an sshd on loopback)\n",
                mebibytes * 1048576.0 / 1e6 / *scp.seconds);
    std::printf("  sshd CPU           %.2f ms per MiB (scp and its ssh: %.2f ms per MiB)\n",
                scp.serverCpuSeconds * 1000.0 / mebibytes,
                scp.clientCpuSeconds * 1000.0 / mebibytes);
  } else {
    std::printf("  scp                skipped: %s\n", scp.skipped.c_str());
  }
  std::printf("  host resident      %.1f MiB before, %.1f MiB at most, %.1f MiB after\n", rssBefore,
              rssPeak.load(), rssAfter);
  std::filesystem::remove_all(root);
  return saved ? 0 : 1;
}
