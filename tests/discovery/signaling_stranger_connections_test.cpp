// What strangers' connections may hold of the signaling service, seen from its sockets: a newcomer
// that holds nothing has its offer read whatever others hold, the room comes from those that hold
// the most, and a trusted client's own connections cost its address nothing.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <list>
#include <random>

#include "../support/private_network_namespace.h"
#include "signaling_service_fixture.h"

namespace norvane {
namespace {

using namespace signaling_test;

// A service that trusts the ring's trusted keys, with its time standing still unless moved.
struct BudgetedService {
  BudgetedService(asio::io_context& io, const std::shared_ptr<CryptoIdentityService>& identity,
                  const KeyRing& keys,
                  std::size_t withinTheirChance = SignalingStrangerBudget::kWithinTheirChance,
                  stranger_budget::Connections::Draw draw = {})
      : timers(std::make_shared<VirtualTimerSource>(timerContext)),
        service(BonjourSignalingService::create(io.get_executor(),
                                                {.identityService = identity,
                                                 .timers = timers,
                                                 .isTrustedSender = keys.isTrusted(),
                                                 .withinTheirChance = withinTheirChance,
                                                 .drawConnection = std::move(draw)})),
        port(service->startListening(0)),
        received(service->receiveMessages()) {}
  ~BudgetedService() { service->stopListening(); }

  // The next delivered message's connection, if one comes within a few seconds.
  std::optional<std::uint64_t> nextDelivered() {
    const auto item = received.nextBlocking(3s);
    if (!item || !item->message) return std::nullopt;
    return item->connectionID;
  }
  std::size_t openAmong(std::uint64_t first, std::uint64_t last) const {
    std::size_t open = 0;
    for (std::uint64_t id = first; id <= last; ++id) open += service->isConnectionOpen(id) ? 1 : 0;
    return open;
  }

  asio::io_context timerContext;
  std::shared_ptr<VirtualTimerSource> timers;
  std::shared_ptr<BonjourSignalingService> service;
  std::uint16_t port;
  SignalingMessageStream received;
};

// Longer than a plain connection has to show its first frame, shorter than its time to be taken
// up: what a stranger renewing its connections keeps them at.
constexpr auto kPastTheirChance = SignalingStrangerBudget::kTimeToBeTakenUp / 2;

// A stranger keeps sixteen connections that each sent one byte, from thirteen addresses (three of
// them hold two), renewed within their time: the connections waiting to be taken up are at their
// bound. Newcomers that hold nothing still have their offers read, over plain TCP and through a
// TLS handshake; the room a new device's offer needs while it waits beside the trusted client's
// comes from an address holding two.
TEST_F(BonjourSignalingServiceTest, NewcomersAreReadWhileStrangersHoldConnectionsThatSentAByte) {
  const KeyRing keys(dir);
  BudgetedService s(io, hostIdentity, keys);
  const std::string pin = hostIdentity->fingerprint();
  const std::uint16_t tlsPort = s.service->startTLSListening(pin, 0);
  std::vector<asio::ip::tcp::socket> holders;
  for (int i = 0; i < 16; ++i) {
    holders.push_back(rawClient(s.port, ("127.0.20." + std::to_string(1 + i % 13)).c_str()));
    asio::write(holders.back(), asio::buffer(Bytes{0}));
  }
  ASSERT_TRUE(test::eventually([&] { return s.service->isConnectionOpen(16); }));
  s.timers->advance(kPastTheirChance);

  const struct {
    const char* name;
    const CryptoIdentityService& key;
    const char* from;  // none: over TLS, from 127.0.0.1
  } newcomers[] = {
      {"a trusted client from an address of its own", *keys.trustedA, "127.0.21.1"},
      {"a new device", *keys.strangerY, "127.0.21.2"},
      {"a trusted client over TLS", *keys.trustedB, nullptr},
  };
  std::vector<std::uint64_t> waiting;
  // Kept open: the trusted client's connection stays the current one.
  std::list<asio::ip::tcp::socket> sockets;
  std::shared_ptr<BonjourSignalingService> tlsClient;
  for (const auto& newcomer : newcomers) {
    SCOPED_TRACE(newcomer.name);
    asio::ip::tcp::socket* socket = nullptr;
    if (newcomer.from) {
      socket = &sockets.emplace_back(rawClient(s.port, newcomer.from));
      asio::write(*socket, asio::buffer(offerFrameBy(newcomer.key)));
    } else {
      tlsClient =
          makeClient({.identityService = keys.trustedB, .requireTLS = true, .connectionPIN = pin});
      try {
        run(tlsClient->connect("127.0.0.1", tlsPort));
        run(tlsClient->sendOffer(offer(), HostIdentity{}));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the TLS newcomer could not offer: " << e.what();
        continue;
      }
    }
    const auto id = s.nextDelivered();
    ASSERT_TRUE(id) << "its offer was not read";
    EXPECT_TRUE(s.service->isConnectionOpen(*id));
    if (socket) {
      EXPECT_TRUE(answerReaches(*id, *socket, s.service));
    }
    if (&newcomer.key == keys.strangerY.get()) waiting.push_back(*id);
  }
  // The holders and the new device's offer waiting to be taken up keep to the bound: the oldest
  // connection of an address holding two made the room.
  EXPECT_LE(s.openAmong(1, 16) + waiting.size(), SignalingStrangerBudget::kNotTakenUp);
  EXPECT_FALSE(s.service->isConnectionOpen(1));
  EXPECT_TRUE(hostCloses(holders[0]));
  for (std::uint64_t id = 2; id <= 16; ++id) EXPECT_TRUE(s.service->isConnectionOpen(id)) << id;
}

// Stopping ends every accepted connection, and an address that held its four is no longer at its
// bound once the service listens again.
TEST_F(BonjourSignalingServiceTest, AStopLetsTheConnectionsItEndedGo) {
  const KeyRing keys(dir);
  BudgetedService s(io, hostIdentity, keys);
  std::vector<asio::ip::tcp::socket> held;
  for (std::size_t i = 0; i < SignalingStrangerBudget::kOpenPerAddress; ++i)
    held.push_back(rawClient(s.port, "127.0.30.1"));
  ASSERT_TRUE(test::eventually(
      [&] { return s.service->isConnectionOpen(SignalingStrangerBudget::kOpenPerAddress); }));
  s.service->stopListening();
  for (auto& socket : held) EXPECT_TRUE(hostCloses(socket));

  const std::uint16_t port = s.service->startListening(0);
  s.received = s.service->receiveMessages();
  auto newcomer = rawClient(port, "127.0.30.1");
  asio::write(newcomer, asio::buffer(offerFrameBy(*keys.strangerY)));
  EXPECT_TRUE(s.nextDelivered()) << "the address was refused for the connections the stop ended";
}

// A connection that has delivered nothing, shows no trusted key and was not taken up, and whose
// first frame the intake drops, has had its chance: it is closed rather than kept for nothing.
// One that delivered its offer reads on.
TEST_F(BonjourSignalingServiceTest, AConnectionWhoseFirstFrameIsDroppedIsClosed) {
  const KeyRing keys(dir);
  BudgetedService s(io, hostIdentity, keys);
  const Bytes delivered = offerFrameBy(*keys.strangerX);
  auto unsignedOffer = json::decodeText<VersionedSignalingMessage>(signedOffer());
  unsignedOffer.signature.reset();
  const struct {
    const char* name;
    Bytes bytes;
    bool closed;
  } cases[] = {
      {"an offer", delivered, false},
      {"that offer again", delivered, true},
      {"an offer sent 45 s ahead", frame(signedOffer(45)), true},
      {"an unsigned offer", frame(json::encodeCompact(unsignedOffer)), true},
      {"a trusted key's offer sent 45 s ahead",
       frame(signedMessageBy(*keys.trustedA, SignalingEvent::offer(offer()), Uuid::random(), 45)),
       true},
      {"a body that is no JSON", frame("{not json"), true},
      {"a length out of range", Bytes{0, 0, 0x40, 0x01}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = rawClient(s.port, ("127.0.22." + std::to_string(++n)).c_str());
    asio::write(socket, asio::buffer(c.bytes));
    if (c.closed) {
      EXPECT_TRUE(hostCloses(socket));
    } else {
      const auto id = s.nextDelivered();
      ASSERT_TRUE(id);
      EXPECT_TRUE(s.service->isConnectionOpen(*id));
    }
  }
  EXPECT_FALSE(s.nextDelivered());
}

// A trusted client that starts ten sessions within a minute from one address, as two devices
// behind one address would, is read each time: a connection that shows a trusted key gives its
// attempt back. A stranger at that address keeps its own count.
TEST_F(BonjourSignalingServiceTest, ATrustedClientsConnectionsGiveTheirAttemptsBack) {
  test_support::LogCapture log;
  const KeyRing keys(dir);
  BudgetedService s(io, hostIdentity, keys);
  const char* from = "127.0.23.1";
  std::vector<asio::ip::tcp::socket> stranger;
  for (int i = 0; i < 2; ++i) stranger.push_back(rawClient(s.port, from));
  ASSERT_TRUE(test::eventually([&] { return s.service->isConnectionOpen(2); }));
  for (int i = 0; i < 10; ++i) {
    auto socket = rawClient(s.port, from);
    asio::write(socket, asio::buffer(offerFrameBy(i % 2 ? *keys.trustedB : *keys.trustedA)));
    const auto id = s.nextDelivered();
    ASSERT_TRUE(id) << "session " << i + 1;
    EXPECT_EQ(*id, 3u + static_cast<std::uint64_t>(i));
  }
  for (std::uint64_t id = 13; id <= 15; ++id) {
    stranger.push_back(rawClient(s.port, from));
    EXPECT_TRUE(test::eventually([&] { return s.service->isConnectionOpen(id); })) << id;
  }
  auto refused = rawClient(s.port, from);
  EXPECT_TRUE(hostCloses(refused));
  EXPECT_EQ(log.containing("Rate limited connection from 127.0.23.1: 5 attempts in 60s").size(),
            1u);
}

// Every device of a home LAN has an address of one IPv6 /64. Such a connection is never refused
// for what others of its /64 did, and a flood from its /64 takes the room from the /64 as drawn,
// never by a bound of the /64's own: in a user and network namespace of a
// forked child where fd00::/64 and fd00:0:0:1::/64 are local, each scenario runs on a service of
// its own. Exit codes: 0 all held, 1 a check failed (written to stderr), 77 no namespaces here.
class PrefixNeighbours {
 public:
  int run() {
    if (!test::enterPrivateNetworkNamespace()) return 77;
    if (std::system("ip link set lo up && ip -6 route add local fd00::/64 dev lo && "
                    "ip -6 route add local fd00:0:0:1::/64 dev lo") != 0) {
      std::fprintf(stderr, "ip failed\n");
      return 1;
    }
    dir_ = fs::temp_directory_path() / ("norvane-prefix-neighbours-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work(
        io_.get_executor());
    std::thread thread([this] { io_.run(); });
    {
      const KeyRing keys(dir_);
      const auto identity = std::make_shared<CryptoIdentityService>("host", dir_ / "host");
      aMinutesConnects(keys, identity);
      eightHeldOpen(keys, identity);
      oneByteHoldersFromTwoPrefixes(keys, identity);
      deviceInAFloodedPrefix(keys, identity);
    }
    work.reset();
    io_.stop();
    thread.join();
    fs::remove_all(dir_);
    return failures_ == 0 ? 0 : 1;
  }

 private:
  void check(bool condition, const std::string& what) {
    if (condition) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures_;
  }
  // Never the same twice; the rest at random, as a peer choosing its addresses would.
  std::string freshAddress(const char* prefix) {
    ++counter_;
    const auto high = static_cast<unsigned>(random_() & 0xffff);
    const auto low = static_cast<unsigned>(random_() & 0xffff);
    char text[64];
    std::snprintf(text, sizeof text, "%s%x:%x:%x:1", prefix, high, counter_, low);
    return text;
  }
  // A connection to the service from `from`, an address of a local prefix that no interface has.
  asio::ip::tcp::socket connectFrom(const std::string& from, std::uint16_t port) {
    asio::ip::tcp::socket socket(clientIo_);
    socket.open(asio::ip::tcp::v6());
    const int on = 1;
    ::setsockopt(socket.native_handle(), SOL_IP, IP_FREEBIND, &on, sizeof on);
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("::1"), port});
    return socket;
  }
  // Whether `key`'s offer from a fresh address of `prefix` (or from `ipv4`) is read.
  bool offerIsRead(BudgetedService& s, const CryptoIdentityService& key, const char* prefix,
                   const char* ipv4 = nullptr) {
    auto socket = ipv4 ? BonjourSignalingServiceTest::rawClientOn(clientIo_, s.port, ipv4)
                       : connectFrom(freshAddress(prefix), s.port);
    asio::write(socket, asio::buffer(BonjourSignalingServiceTest::offerFrameBy(key)));
    const auto id = s.nextDelivered();
    return id && s.service->isConnectionOpen(*id);
  }

  // Forty connects within a minute from random addresses of the /64, each closed again: a trusted
  // client from an address of the /64 it never used and a new device are read.
  void aMinutesConnects(const KeyRing& keys, const std::shared_ptr<CryptoIdentityService>& id) {
    BudgetedService s(io_, id, keys);
    for (std::uint64_t n = 1; n <= 40; ++n) {
      auto socket = connectFrom(freshAddress("fd00::"), s.port);
      check(test::eventually([&] { return s.service->isConnectionOpen(n); }),
            "forty connects: connection " + std::to_string(n) + " admitted");
    }
    check(offerIsRead(s, *keys.trustedA, "fd00::"), "forty connects: the trusted client is read");
    check(offerIsRead(s, *keys.strangerY, "fd00::"), "forty connects: the new device is read");
  }

  // Eight bare connections the /64 holds open past their chance: the trusted client and a new
  // device are read, and the /64's newcomers within the room are not closed for their neighbours.
  void eightHeldOpen(const KeyRing& keys, const std::shared_ptr<CryptoIdentityService>& id) {
    BudgetedService s(io_, id, keys);
    std::vector<asio::ip::tcp::socket> held;
    for (int n = 0; n < 8; ++n) held.push_back(connectFrom(freshAddress("fd00::"), s.port));
    check(test::eventually([&] { return s.openAmong(1, 8) == 8; }), "eight held: all admitted");
    s.timers->advance(kPastTheirChance);
    check(offerIsRead(s, *keys.trustedA, "fd00::"), "eight held: the trusted client is read");
    check(offerIsRead(s, *keys.strangerY, "fd00::"), "eight held: the new device is read");
    for (int n = 0; n < 20; ++n) held.push_back(connectFrom(freshAddress("fd00::"), s.port));
    check(test::eventually([&] { return s.service->isConnectionOpen(30); }),
          "eight held: the last newcomer admitted");
    const std::size_t open = s.openAmong(1, 8) + s.openAmong(11, 30);
    check(open == 28, "eight held: the /64 holds " + std::to_string(open) + " of its 28");
  }

  // A flood of bare connects from the /64 beyond the room within their chance, with a device of
  // that /64 among them that offers only after twelve younger ones came: the room is taken from
  // the /64 as the draw says (here its oldest first), so the device is read; so is a newcomer
  // from an IPv4 address of its own.
  void deviceInAFloodedPrefix(const KeyRing& keys,
                              const std::shared_ptr<CryptoIdentityService>& id) {
    constexpr std::size_t kRoom = 16;
    BudgetedService s(io_, id, keys, kRoom, [](std::size_t) { return 0; });
    std::vector<asio::ip::tcp::socket> flood;
    const auto connectAndWait = [&](std::uint64_t n) {
      flood.push_back(connectFrom(freshAddress("fd00::"), s.port));
      check(test::eventually([&] { return s.service->isConnectionOpen(n); }),
            "flooded: connection " + std::to_string(n) + " admitted");
    };
    for (std::uint64_t n = 1; n <= kRoom; ++n) connectAndWait(n);
    auto device = connectFrom(freshAddress("fd00::"), s.port);
    check(test::eventually([&] { return s.service->isConnectionOpen(kRoom + 1); }),
          "flooded: the device admitted");
    for (std::uint64_t n = kRoom + 2; n <= kRoom + 13; ++n) connectAndWait(n);
    asio::write(device, asio::buffer(BonjourSignalingServiceTest::offerFrameBy(*keys.trustedA)));
    const auto read = s.nextDelivered();
    check(read == kRoom + 1 && s.service->isConnectionOpen(kRoom + 1),
          "flooded: the device's offer is read");
    // One for the device, one for each younger neighbour.
    check(s.openAmong(1, 13) == 0 && s.openAmong(14, kRoom) == kRoom - 13,
          "flooded: the /64's thirteen oldest made the room");
    check(offerIsRead(s, *keys.strangerY, nullptr, "127.0.24.2"),
          "flooded: a newcomer from an IPv4 address is read");
  }

  // Sixteen one-byte holders from two /64s: a trusted client from an IPv4 address of its own is
  // read.
  void oneByteHoldersFromTwoPrefixes(const KeyRing& keys,
                                     const std::shared_ptr<CryptoIdentityService>& id) {
    BudgetedService s(io_, id, keys);
    std::vector<asio::ip::tcp::socket> holders;
    for (int n = 0; n < 16; ++n) {
      holders.push_back(connectFrom(freshAddress(n % 2 ? "fd00::" : "fd00:0:0:1:"), s.port));
      asio::write(holders.back(), asio::buffer(Bytes{0}));
    }
    check(test::eventually([&] { return s.openAmong(1, 16) == 16; }),
          "two prefixes: all holders admitted");
    s.timers->advance(kPastTheirChance);
    check(offerIsRead(s, *keys.trustedA, nullptr, "127.0.24.1"),
          "two prefixes: the trusted client is read");
  }

  asio::io_context io_, clientIo_;
  fs::path dir_;
  std::mt19937_64 random_{std::random_device{}()};
  unsigned counter_ = 0;
  int failures_ = 0;
};

TEST(SignalingPrefixNeighbours, AConnectionFromABusyIPv6PrefixIsReadNotRefused) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in a child forked from a "
                  "threaded process";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(PrefixNeighbours().run());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "user and network namespaces are not available";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the FAILED lines above";
}

}  // namespace
}  // namespace norvane
