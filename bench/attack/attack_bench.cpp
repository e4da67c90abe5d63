// What an unauthenticated attacker costs the host: the host's composition root runs in this
// process with a trusted loopback client streaming from another, inside a network namespace of
// our own, while a stranger (this process, over plain sockets) sends garbage to the signaling
// port, undecodable frames to the data port and a burst of video frames to the data port.
// Reports the bytes of log written per byte the attacker sent, and the host's resident memory
// before and after the video burst. Measures, never asserts.
//
// Usage: bench_attack [--burst-mib N]   (needs root for the namespace)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../tests/app/e2e_support.h"
#include "../../tests/app/loopback_identity.h"
#include "../../tests/capture_engine/xvfb_display.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_app_environment.h"
#include "shared_utilities/private_files.h"
#include "shared_utilities/quellbrook_constants.h"
#include "transport/data_channel_envelope.h"
#include "transport/lan_socket_session.h"
#include "transport/video_frame_data.h"

using namespace norvane;
using namespace std::chrono_literals;

namespace {

const std::string kClientBinary =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";
constexpr std::uint16_t kSignalingPort = QuellbrookConstants::defaultSignalingPort;
constexpr std::uint16_t kDataPort = QuellbrookConstants::defaultDataPort;

double residentMiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// The log goes to this file; its growth is what an attack wrote.
class LogFile {
 public:
  explicit LogFile(const std::filesystem::path& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  std::uint64_t size() const {
    std::fflush(stderr);
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

 private:
  std::filesystem::path path_;
};

// From 127.0.0.1, or from another loopback address so the host's per-address limit does not
// stop the attack early.
int connectTo(std::uint16_t port, std::uint32_t fromHostPart = 1) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl((127u << 24) | fromHostPart);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends until the peer stops taking bytes; returns what it took.
std::uint64_t sendAll(int fd, const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

struct Attack {
  std::string name;
  std::uint64_t attackerBytes = 0;
  std::uint64_t logBytes = 0;
};

// Signaling port: a zero length header over and over, or well-framed bodies that are not JSON,
// each on connections from many addresses.
Attack signalingGarbage(const LogFile& log, bool headers, std::uint32_t firstAddress) {
  Attack attack{headers ? "9471 invalid headers" : "9471 undecodable bodies"};
  Bytes payload;
  if (headers) {
    payload.assign(1024, 0);
  } else {
    const std::string body = "this is not a signaling message";
    for (int i = 0; i < 32; ++i) {
      const auto n = static_cast<std::uint32_t>(body.size());
      append(payload, Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
      payload.insert(payload.end(), body.begin(), body.end());
    }
  }
  const std::uint64_t before = log.size();
  for (std::uint32_t connection = 0; connection < 64; ++connection) {
    const int fd = connectTo(kSignalingPort, firstAddress + connection);
    if (fd < 0) continue;
    attack.attackerBytes += sendAll(fd, payload);
    std::this_thread::sleep_for(20ms);
    ::close(fd);
  }
  std::this_thread::sleep_for(500ms);
  attack.logBytes = log.size() - before;
  return attack;
}

// Data port: control-tag frames that do not decode, on one parked connection.
Attack dataGarbage(const LogFile& log) {
  Attack attack{"9472 undecodable frames"};
  Bytes stream;
  for (int i = 0; i < 100000; ++i) {
    const Bytes body{'x', static_cast<std::uint8_t>('a' + i % 26)};
    append(stream, encodeLANFrame(0, body.data(), body.size()));
  }
  const std::uint64_t before = log.size();
  const int fd = connectTo(kDataPort);
  if (fd < 0) return attack;
  attack.attackerBytes = sendAll(fd, stream);
  std::this_thread::sleep_for(500ms);
  ::close(fd);
  std::this_thread::sleep_for(300ms);
  attack.logBytes = log.size() - before;
  return attack;
}

// Data port: video frames, fragmented like a host's, with distinct sequence numbers.
std::uint64_t videoBurst(std::uint64_t bytes) {
  const int fd = connectTo(kDataPort);
  if (fd < 0) return 0;
  std::mt19937 random(7);
  std::uint64_t sent = 0;
  for (std::uint64_t seq = 1; sent < bytes; ++seq) {
    VideoFrameData frame;
    frame.isKeyframe = seq % 30 == 1;
    frame.width = 1920;
    frame.height = 1080;
    frame.sequenceNumber = seq;
    frame.presentationTimestamp = static_cast<double>(seq) / 60.0;
    frame.data.resize(600000);
    for (auto& b : frame.data) b = static_cast<std::uint8_t>(random());
    for (const auto& packet : frame.wirePackets(262144, true)) {
      const Bytes framed = encodeLANFrame(1, packet.data(), packet.size());
      const std::uint64_t n = sendAll(fd, framed);
      sent += n;
      if (n != framed.size()) {
        ::close(fd);
        return sent;
      }
    }
  }
  ::close(fd);
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t burstMiB = 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--burst-mib") == 0 && i + 1 < argc) {
      burstMiB = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: bench_attack [--burst-mib N]\n");
      return 2;
    }
  }
  if (!e2e::enterPrivateNetwork("bench_attack")) return 1;

  test::XvfbDisplay display;
  const auto root =
      std::filesystem::temp_directory_path() / ("norvane-bench-attack-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  e2e::trustLoopbackIdentity(e2e::makeLoopbackIdentity(kClientBinary, root / "client"), "Bench",
                             root / "host-data" / private_files::kApplicationFolderName);

  LogFile log(root / "host.log");
  setenv("DISPLAY", display.name().c_str(), 1);
  HostAppEnvironmentOptions options;
  options.dataDirectory = root / "host-data" / private_files::kApplicationFolderName;
  options.configDirectory = root / "host-config";
  options.widgetDirectory = root / "host-widget";
  auto environment = HostAppEnvironment::placeholder(options);
  environment->launch();

  e2e::Process client({kClientBinary, "--host", "127.0.0.1", "--identity-dir",
                       (root / "client").string(), "--seconds", "120"},
                      {{"NORVANE_LOG_LEVEL", "warning"}}, root / "client.log");
  if (!client.waitForOutput("first frame:", 30s)) {
    std::printf("bench_attack: no first frame\n%s\n", client.output().c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s);

  std::vector<Attack> attacks;
  attacks.push_back(dataGarbage(log));
  attacks.push_back(signalingGarbage(log, true, 256));
  attacks.push_back(signalingGarbage(log, false, 512));

  const double before = residentMiB();
  const auto burstStart = std::chrono::steady_clock::now();
  const std::uint64_t burst = videoBurst(burstMiB * 1024 * 1024);
  const double burstSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - burstStart).count();
  std::this_thread::sleep_for(1s);
  const double after = residentMiB();
  std::this_thread::sleep_for(5s);
  const double settled = residentMiB();
  const bool streaming = !client.wait(0ms).has_value();

  client.kill(SIGTERM);
  environment->shutdown();
  environment.reset();
  std::filesystem::remove_all(root);

  std::printf("attacker cost to the host (%u cores)\n", std::thread::hardware_concurrency());
  std::printf("%-26s %14s %12s %14s\n", "attack", "attacker bytes", "log bytes", "log per byte");
  for (const auto& a : attacks) {
    std::printf("%-26s %14llu %12llu %14.4f\n", a.name.c_str(),
                static_cast<unsigned long long>(a.attackerBytes),
                static_cast<unsigned long long>(a.logBytes),
                a.attackerBytes
                    ? static_cast<double>(a.logBytes) / static_cast<double>(a.attackerBytes)
                    : 0.0);
  }
  std::printf(
      "video burst on 9472: %.0f MiB in %.1f s; host RSS %.1f MiB before, %.1f MiB after, %.1f MiB "
      "5 s later%s\n",
      static_cast<double>(burst) / (1024.0 * 1024.0), burstSeconds, before, after, settled,
      streaming ? "" : " (the trusted client stopped)");
  return 0;
}
