/*
 * Exercises the route-socket monitor at three levels. The message parser is fed handmade netlink
 * datagrams, good and malformed. A fixture then joins the monitor to the test through a socket
 * pair and drives it in virtual time, so that delays, bursts, cancelling and a missing socket can
 * be checked exactly. Last, a forked child uses a real route socket in its own network namespace
 * and reports its result through its exit code.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "../../support/private_network_namespace.h"
#include "async/timer_source.h"
#include "host_app/linux/rtnetlink_path_monitor.h"
#include "logging/logger.h"

namespace norvane {
namespace {

using std::chrono::milliseconds;

// One message of `type` whose header claims `length`; the bytes that follow are at most a small
// body, so a larger claim runs past the end of the datagram.
std::vector<std::uint8_t> message(std::uint16_t type, std::uint32_t length = NLMSG_LENGTH(16)) {
  // The claimed length and the real size are separate on purpose. A claim of 4 still yields a full
  // 16-byte header, and a claim of 4096 yields only 32 bytes, so bad lengths need no huge buffers.
  std::vector<std::uint8_t> bytes(
      NLMSG_ALIGN(std::clamp<std::uint32_t>(length, sizeof(nlmsghdr), NLMSG_LENGTH(16))));
  nlmsghdr header{};
  header.nlmsg_len = length;
  header.nlmsg_type = type;
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

std::vector<std::uint8_t> join(std::vector<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  // Parts built by message() are padded to netlink's alignment, so the next header starts where a
  // reader stepping through the datagram expects it.
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(RtnetlinkPathMonitor, AnnouncesChangeOnlyForWholeRouteMessages) {
  auto truncated = message(RTM_NEWLINK);
  // Ten bytes are fewer than the 16 of a netlink header, so not even the length field may be
  // trusted to belong to a whole message.
  truncated.resize(10);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    bool expected;
  };
  // A length of 0xffffffff is a case of its own because rounding it up to a multiple of four in 32
  // bits wraps to 0, which could slip past a bounds check made after the rounding.
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"each change type", join({message(RTM_NEWLINK), message(RTM_DELLINK), message(RTM_NEWADDR)}),
       true},
      {"a route deletion", message(RTM_DELROUTE), true},
      {"change after a no-op in the same datagram",
       join({message(NLMSG_NOOP), message(RTM_NEWADDR)}), true},
      {"only done and error", join({message(NLMSG_DONE), message(NLMSG_ERROR)}), false},
      {"another family's message", message(RTM_NEWNEIGH), false},
      {"shorter than a header", truncated, false},
      {"length below the header", message(RTM_NEWLINK, 4), false},
      {"length beyond the datagram", message(RTM_NEWLINK, 4096), false},
      {"length near the maximum", message(RTM_NEWLINK, 0xffffffffu), false},
      {"a bad length hides what follows", join({message(NLMSG_NOOP, 4096), message(RTM_NEWLINK)}),
       false},
      {"a whole change before a bad tail", join({message(RTM_NEWROUTE), truncated}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RtnetlinkPathMonitor::announcesChange(c.datagram.data(), c.datagram.size()),
              c.expected);
    // Kernel buffers are aligned; the check must not depend on it.
    std::vector<std::uint8_t> shifted(c.datagram.size() + 1);
    // Starting one byte into the buffer puts the header at an odd offset from the allocation, so
    // the parser cannot rely on reading it in place as an aligned struct.
    std::copy(c.datagram.begin(), c.datagram.end(), shifted.begin() + 1);
    EXPECT_EQ(RtnetlinkPathMonitor::announcesChange(shifted.data() + 1, c.datagram.size()),
              c.expected);
  }
}

// The monitor reading the test's end of a socket pair, in virtual time, with an interface list
// the test sets.
class SocketPairMonitor : public ::testing::Test {
 protected:
  SocketPairMonitor() : timers_(context_) {
    int fds[2];
    // SOCK_SEQPACKET keeps each send a separate datagram, as netlink does, and also lets the
    // sender notice that the other end was closed, which the cancel test needs.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    monitorEnd_ = fds[0];
    testEnd_ = fds[1];
  }
  ~SocketPairMonitor() override {
    // The monitor goes first, while the timers and the context it uses still exist; running the
    // ready handlers then lets whatever its destruction left queued finish before the descriptors
    // are closed.
    monitor_.reset();
    timers_.runReady();
    if (monitorEnd_ >= 0) ::close(monitorEnd_);
    ::close(testEnd_);
  }

  // Starts the monitor and runs what is ready, so the first path has been delivered on return.
  // With socketOpens false the opener fails as a refused socket would, returning -1 with errno
  // set.
  void start(bool socketOpens = true) {
    monitor_ = std::make_unique<RtnetlinkPathMonitor>(
        timers_,
        [this] {
          ++reads_;
          return entries_;
        },
        [this, socketOpens] {
          if (!socketOpens) {
            errno = EACCES;
            return -1;
          }
          // The descriptor passes to the monitor, and the member becomes -1 so that the destructor
          // does not close it a second time.
          return std::exchange(monitorEnd_, -1);
        });
    monitor_->start(context_.get_executor(), [this](NetworkPath path) { paths_.push_back(path); });
    timers_.runReady();
  }

  void send(const std::vector<std::uint8_t>& datagram) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    ASSERT_EQ(::send(testEnd_, datagram.data(), datagram.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(datagram.size()));
  }

  static std::vector<InterfaceEntry> wired() {
    return {{.name = "eth0",
             .flags = IFF_UP | IFF_RUNNING,
             .family = AF_INET,
             .numericHost = "192.168.1.2",
             .isPhysical = true}};
  }

  asio::io_context context_;
  VirtualTimerSource timers_;
  int monitorEnd_ = -1;
  int testEnd_ = -1;
  std::vector<InterfaceEntry> entries_;
  int reads_ = 0;
  std::vector<NetworkPath> paths_;
  std::unique_ptr<RtnetlinkPathMonitor> monitor_;
};

TEST_F(SocketPairMonitor, DeliversThePathAtStartAndOnceForABurst) {
  entries_ = wired();
  start();
  ASSERT_EQ(paths_.size(), 1u);
  EXPECT_EQ(paths_[0], (NetworkPath{.usesWiredEthernet = true}));

  // The delay counts from the first change and is not restarted by later ones. Changes at 0 ms and
  // one at 50 ms lead to nothing at 99 ms and to a single delivery at 100 ms; a restarted delay
  // would run to 150 ms.
  entries_ = {};
  send(message(RTM_NEWLINK));
  send(join({message(RTM_DELADDR), message(RTM_DELROUTE)}));
  timers_.runReady();
  timers_.advance(milliseconds(50));
  send(message(RTM_DELLINK));
  timers_.advance(milliseconds(49));
  EXPECT_EQ(paths_.size(), 1u);  // the burst waits out the delay
  timers_.advance(milliseconds(1));
  ASSERT_EQ(paths_.size(), 2u);
  EXPECT_EQ(paths_[1], NetworkPath{});
  // One read at the start and one for the whole burst, although it came as three datagrams.
  EXPECT_EQ(reads_, 2);

  // A change after the re-read is answered by another one.
  send(message(RTM_NEWADDR));
  timers_.runReady();
  timers_.advance(RtnetlinkPathMonitor::kCoalesceDelay);
  EXPECT_EQ(paths_.size(), 3u);
  // Without a new change, passing time alone must not cause another delivery.
  timers_.advance(milliseconds(1000));
  EXPECT_EQ(paths_.size(), 3u);
}

TEST_F(SocketPairMonitor, IgnoresDatagramsThatAnnounceNoChange) {
  start();
  send(message(NLMSG_DONE));
  send(message(RTM_NEWLINK, 4096));
  send({1, 2, 3});
  timers_.runReady();
  timers_.advance(milliseconds(1000));
  EXPECT_EQ(paths_.size(), 1u);
  EXPECT_EQ(reads_, 1);
}

TEST_F(SocketPairMonitor, DrainsMoreDatagramsThanOneWakeTakes) {
  start();
  // The no-ops fill several wakes, so the real change at the end is found only if the monitor goes
  // on reading after reaching its limit for one wake.
  for (int i = 0; i < 3 * RtnetlinkPathMonitor::kMaxDatagramsPerWake; ++i)
    send(message(NLMSG_NOOP));
  send(message(RTM_NEWLINK));
  timers_.runReady();
  timers_.advance(RtnetlinkPathMonitor::kCoalesceDelay);
  EXPECT_EQ(paths_.size(), 2u);
}

TEST_F(SocketPairMonitor, CancelStopsDeliveriesAndClosesTheSocket) {
  start();
  send(message(RTM_NEWLINK));
  timers_.runReady();
  // The change has already been read, so cancel() has to drop a delivery that is waiting for its
  // delay, not just stop reading.
  monitor_->cancel();
  timers_.advance(milliseconds(1000));
  EXPECT_EQ(paths_.size(), 1u);
  const std::uint8_t byte = 0;
  // The send can fail with EPIPE only because the monitor's end is closed, which shows that
  // cancel() released the descriptor it was given.
  EXPECT_EQ(::send(testEnd_, &byte, 1, MSG_NOSIGNAL), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST_F(SocketPairMonitor, WithoutASocketDeliversTheFirstPathOnly) {
  entries_ = wired();
  start(false);
  ASSERT_EQ(paths_.size(), 1u);
  EXPECT_TRUE(paths_[0].usesWiredEthernet);
  timers_.advance(milliseconds(1000));
  EXPECT_EQ(paths_.size(), 1u);
}

// The real route socket, in a user and network namespace of a child process, where veth pairs
// can be added without privileges. While the first delivery runs, `pairs` pairs are added, each
// with an address; the child then waits for a delivery whose re-read saw the last address.
// Exit codes: 0 seen, 1 not seen, 2 the change could not be made, 3 no overrun although
// `receiveBuffer` was set to provoke one, 77 no namespaces here.
int watchVethPairsInNewNamespace(int pairs, int receiveBuffer) {
  if (!test::enterPrivateNetworkNamespace()) return 77;

  bool overran = false;
  Logger::setSink(
      [&](LogLevel, const std::string&, const std::string& category, const std::string& text) {
        overran = overran || (category == "Network" && text.find("overran") != std::string::npos);
      });
  std::string commands = "true";
  for (int i = 0; i < pairs; ++i) {
    const std::string a = "nv" + std::to_string(2 * i), b = "nv" + std::to_string(2 * i + 1);
    commands += " && ip link add " + a + " type veth peer name " + b + " && ip addr add 10.77." +
                std::to_string(i) + ".1/24 dev " + a + " && ip link set " + b +
                " up && ip link set " + a + " up";
  }
  // The last pair is added last, so seeing its address means the re-read came late enough. For 16
  // pairs that is nv30 with 10.77.15.1.
  const std::string lastName = "nv" + std::to_string(2 * (pairs - 1));
  const std::string lastAddress = "10.77." + std::to_string(pairs - 1) + ".1";

  asio::io_context context;
  SteadyTimerSource timers(context.get_executor());
  bool sawAddress = false;
  int deliveries = 0;
  // Stays 1 if the guard timer stops the context before the address has been seen.
  int result = 1;
  RtnetlinkPathMonitor monitor(
      timers,
      [&] {
        auto entries = readInterfaceEntries();
        // Once true it stays true, and it is set during the read, so the delivery that follows can
        // already test it.
        for (const auto& e : entries)
          sawAddress = sawAddress || (e.name == lastName && e.numericHost == lastAddress);
        return entries;
      },
      [receiveBuffer] {
        const int fd = RtnetlinkPathMonitor::openRouteSocket();
        if (fd >= 0 && receiveBuffer > 0)
          setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        return fd;
      });
  asio::steady_timer giveUp(context, std::chrono::seconds(30));  // a hang guard, not a goal
  giveUp.async_wait([&](const std::error_code&) { context.stop(); });
  monitor.start(context.get_executor(), [&](NetworkPath) {
    // The handler blocks the only thread running the context until all commands are done. The
    // monitor cannot read meanwhile, so the notifications pile up in the socket and overflow a
    // small buffer.
    if (++deliveries == 1) {
      if (std::system(commands.c_str()) != 0) {
        result = 2;
        context.stop();
      }
    } else if (sawAddress) {
      // A delivery that comes before the address is visible is passed over and the wait goes on.
      // With a small buffer, success also needs the overrun to have been logged; otherwise the
      // case would not have tested it.
      result = receiveBuffer > 0 && !overran ? 3 : 0;
      context.stop();
    }
  });
  context.run();
  // The sink holds a reference to a local variable, so it has to be removed before this function
  // returns.
  Logger::setSink({});
  std::fprintf(stderr, "deliveries: %d, address seen: %d, overran: %d\n", deliveries, sawAddress,
               overran);
  return result;
}

TEST(RtnetlinkPathMonitorLive, FollowsLinksAddedInANetworkNamespace) {
  struct Case {
    const char* name;
    int pairs;
    int receiveBuffer;
  };
  const std::vector<Case> cases = {
      {"one pair", 1, 0},
      // The notifications of many pairs overflow a small buffer while the handler runs; the
      // overrun must lead to a re-read, not end the monitoring.
      {"an overrun", 16, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit so that it does not run the parent's exit handlers or flush its
    // copied output buffers. Forking also keeps the namespace change out of the test program.
    if (child == 0) _exit(watchVethPairsInNewNamespace(c.pairs, c.receiveBuffer));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "user and network namespaces are not available";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the change was never delivered; 2: ip failed; 3: no overrun happened";
  }
}

}  // namespace
}  // namespace norvane
