// The whole host against the loopback client: `norvane-host --headless` on a private Xvfb display,
// inside a network namespace of its own with a private avahi-daemon, the client finding it over
// Bonjour (or by address when Bonjour is not up), pairing, decoding every frame, moving the pointer
// and leaving; a second client turned away as busy; a client whose connection drops and returns
// within the grace period, and one that never returns.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "../support/eventually.h"
#include "host_e2e_fixture.h"
#include "transport/data_channel_envelope.h"
#include "transport/lan_socket_session.h"

namespace norvane::e2e {
namespace {

// A stranger on the data port: it connects without authenticating and pings once a second,
// reporting total loss, counting the pongs and anything else that reaches it.
class ParkedStranger {
 public:
  explicit ParkedStranger(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected_) thread_ = std::thread([this] { run(); });
  }
  ~ParkedStranger() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  int pongs() const { return pongs_; }
  int otherFrames() const { return otherFrames_; }
  bool closedByHost() const { return closedByHost_; }

 private:
  void run() {
    Bytes pending;
    auto nextPing = std::chrono::steady_clock::now();
    while (!stopping_) {
      if (std::chrono::steady_clock::now() >= nextPing) {
        PingMessage ping;
        ping.lossPermille = 1000;
        const Bytes payload = DataChannelEnvelope::ping(ping).wireEncode();
        const Bytes frame = encodeLANFrame(0, payload.data(), payload.size());
        if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(frame.size()))
          break;
        nextPing += 1s;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      std::uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closedByHost_ = !stopping_;
        return;
      }
      pending.insert(pending.end(), buffer, buffer + n);
      while (pending.size() >= LANFrameLimits::kHeaderSize) {
        const std::size_t length = (std::size_t{pending[1]} << 24) |
                                   (std::size_t{pending[2]} << 16) |
                                   (std::size_t{pending[3]} << 8) | pending[4];
        if (pending.size() < LANFrameLimits::kHeaderSize + length) break;
        const std::span<const std::uint8_t> payload(pending.data() + LANFrameLimits::kHeaderSize,
                                                    length);
        bool pong = false;
        try {
          pong = pending[0] == 0 &&
                 DataChannelEnvelope::wireDecode(payload).kind == DataChannelMessageKind::pong;
        } catch (const std::exception&) {
        }
        ++(pong ? pongs_ : otherFrames_);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(
                                                             LANFrameLimits::kHeaderSize + length));
      }
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> pongs_{0};
  std::atomic<int> otherFrames_{0};
  std::atomic<bool> closedByHost_{false};
};

TEST_F(HostEndToEnd, MainRoadWithABusySecondClient) {
  const auto first = makeClient("Client A", true);
  const auto second = makeClient("Client B", false);
  startHost();
  const bool bonjour = bonjourFindsHost();
  std::printf("Bonjour %s\n",
              bonjour ? "finds the host" : "is not available; clients connect by address");

  auto a = client(first, "Client A",
                  {"--seconds", "6", "--min-frames", "60", "--move", "321,123", "--dump",
                   (root_ / "a.h264").string(), "--stats", (root_ / "a.json").string()},
                  !bonjour);
  ASSERT_TRUE(a->waitForOutput("first frame:", 60s)) << a->output();

  // A second device during the session is turned away, whether or not it is trusted.
  auto b = client(second, "Client B", {"--expect-busy"}, true);
  EXPECT_EQ(b->wait(20s), 0) << b->output();
  EXPECT_TRUE(b->printed("host busy: retry after 5.0 s")) << b->output();
  EXPECT_TRUE(host_->printed("Rejected additional client Client B; session")) << host_->output();

  ASSERT_EQ(a->wait(120s), 0) << a->output();
  EXPECT_TRUE(a->printed("answer verified")) << a->output();
  EXPECT_TRUE(a->printed("first frame: keyframe, parameter sets present, 1920x1080"))
      << a->output();
  EXPECT_TRUE(a->printed("left cleanly"));
  if (bonjour) {
    EXPECT_TRUE(a->printed("over Bonjour")) << a->output();
  }

  const auto stats = nlohmann::json::parse(readFile(root_ / "a.json"));
  const auto received = stats.at("framesReceived").get<std::uint64_t>();
  EXPECT_GE(received, 60u);
  EXPECT_EQ(stats.at("framesDecoded").get<std::uint64_t>(), received);
  EXPECT_EQ(stats.at("decodeErrors").get<std::uint64_t>(), 0u);
  EXPECT_TRUE(stats.at("firstFrameKeyframe").get<bool>());
  EXPECT_TRUE(stats.at("firstFrameParameterSets").get<bool>());

  // An outside decoder reads the same stream frame for frame.
  const std::string probe = capture(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of default=nw=1 " +
      (root_ / "a.h264").string());
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=1920"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(received)), std::string::npos) << probe;

  // The pointer landed where the client asked (the display's origin is the screen's).
  const std::string location = capture("DISPLAY=" + display_.name() + " xdotool getmouselocation");
  EXPECT_EQ(location.rfind("x:321 y:123 ", 0), 0u) << location;
}

TEST_F(HostEndToEnd, DroppedClientRecoversWithinTheGraceAndIsResetAfterIt) {
  const auto identity = makeClient("Client C", true);
  const auto next = makeClient("Client D", true);
  startHost();
  auto c = client(identity, "Client C", {"--seconds", "120", "--min-frames", "1"}, true);
  ASSERT_TRUE(c->waitForOutput("first frame:", 60s)) << c->output();
  std::this_thread::sleep_for(1s);

  // The data connection breaks under the client; it connects again and proves its token again.
  int status = -1;
  const std::string killed = capture("ss -K dst 127.0.0.1 dport = 9472 2>&1", &status);
  ASSERT_EQ(status, 0) << killed;
  ASSERT_TRUE(host_->waitForOutput("grace period 20.000000s before teardown", 10s))
      << host_->output();
  EXPECT_TRUE(host_->waitForOutput("Transient disconnect recovered", 15s)) << host_->output();
  EXPECT_TRUE(c->waitForOutput("data connection back; authenticating again", 5s)) << c->output();

  // Now the client vanishes for good: the host waits out the grace period, then resets.
  c->kill(SIGKILL);
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(host_->waitForOutput("did not recover within 20.0s grace period", 30s))
      << host_->output();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
  EXPECT_GE(waited, 19.0);
  EXPECT_LE(waited, 26.0);
  ASSERT_TRUE(host_->waitForOutput("resetForNextClient: Client disconnected", 5s))
      << host_->output();
  const auto resetDone = [&] {
    const std::string out = host_->output();
    return out.find("phase \u2192 awaitingClient",
                    out.find("resetForNextClient: Client disconnected")) != std::string::npos;
  };
  ASSERT_TRUE(test::eventually(resetDone, 10s)) << host_->output();

  // Ready for the next client.
  auto d = client(next, "Client D", {"--seconds", "2", "--min-frames", "10"}, true);
  EXPECT_EQ(d->wait(120s), 0) << d->output();
}

TEST_F(HostEndToEnd, AStrangerParkedOnTheDataPortDoesNotInheritTheSession) {
  const auto identity = makeClient("Client E", true);
  const auto next = makeClient("Client F", true);
  startHost();
  auto e = client(identity, "Client E", {"--seconds", "120", "--min-frames", "1"}, true);
  ASSERT_TRUE(e->waitForOutput("first frame:", 60s)) << e->output();

  // Another process parks an unauthenticated connection beside the client and keeps pinging.
  ParkedStranger stranger(9472);
  ASSERT_TRUE(stranger.connected());
  EXPECT_TRUE(test::eventually([&] { return stranger.pongs() >= 2; }, 10s))
      << "the host answers pings before authentication";

  // The trusted client leaves. The stranger's pings are answered but do not stand in for it:
  // the host waits out the grace period and resets.
  e->kill(SIGKILL);
  ASSERT_TRUE(host_->waitForOutput("did not recover within 20.0s grace period", 30s))
      << host_->output();
  EXPECT_FALSE(host_->printed("Transient disconnect recovered")) << host_->output();
  EXPECT_GE(stranger.pongs(), 15);
  EXPECT_EQ(stranger.otherFrames(), 0) << "the stranger received more than its pongs";

  // The next trusted client is admitted and streams.
  auto f = client(next, "Client F", {"--seconds", "2", "--min-frames", "10"}, true);
  EXPECT_EQ(f->wait(120s), 0) << f->output();
  EXPECT_TRUE(f->printed("first frame: keyframe, parameter sets present")) << f->output();
}

}  // namespace
}  // namespace norvane::e2e
