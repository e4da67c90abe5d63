#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <pthread.h>
#include <time.h>
#include <thread>

#include "../support/port_probe.h"
#include "discovery/bonjour_signaling_service.h"
#include "permissions/crypto_identity_service.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BonjourSignalingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("norvane-signaling-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    work.emplace(io.get_executor());
    thread = std::thread([this] { io.run(); });
    hostIdentity = std::make_shared<CryptoIdentityService>("host", dir / "host");
    clientIdentity = std::make_shared<CryptoIdentityService>("client", dir / "client");
    host = BonjourSignalingService::create(io.get_executor(), [this] { return Date::now().addingSeconds(clockOffset); });
    host->identityService = hostIdentity;
  }
  void TearDown() override {
    host->stopListening();
    host.reset();
    work.reset();
    io.stop();
    thread.join();
    fs::remove_all(dir);
  }

  std::shared_ptr<BonjourSignalingService> makeClient() {
    auto client = BonjourSignalingService::create(io.get_executor());
    client->identityService = clientIdentity;
    return client;
  }

  template <class T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(io, std::move(op), asio::use_future).get();
  }

  SessionOfferMessage offer() {
    SessionOfferMessage o;
    o.sessionID = Uuid::random();
    o.sdp = "{}";
    o.sessionToken = std::string(64, 'a');
    return o;
  }

  // A message signed by the client identity, as wire bytes.
  std::string signedOffer(double sentAtOffset = 0) {
    VersionedSignalingMessage m;
    m.minimumProtocolVersion = 1;
    m.envelope.id = Uuid::random();
    m.envelope.protocolVersion = 1;
    m.envelope.sentAt = Date::now().addingSeconds(sentAtOffset);
    m.envelope.sender = SignalingPeer{Uuid::random(), QuellbrookRole::client, std::string("Phone"),
                                      clientIdentity->fingerprint()};
    auto o = offer();
    m.envelope.sessionID = o.sessionID;
    m.envelope.event = SignalingEvent::offer(o);
    m.senderPublicKey = clientIdentity->publicKeyData();
    m.signature = clientIdentity->sign(m.unsignedPayloadData());
    return json::encodeCompact(m);
  }

  // Sized once: growing a four-byte vector by the body made g++ 12 -O3 warn (-Warray-bounds) about
  // the copy it inlines on reallocation.
  static Bytes frame(const std::string& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    Bytes out(4 + body.size());
    out[0] = static_cast<std::uint8_t>(length >> 24);
    out[1] = static_cast<std::uint8_t>(length >> 16);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
  }

  asio::ip::tcp::socket rawClient(std::uint16_t port) {
    asio::ip::tcp::socket s(clientIo);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    return s;
  }

  // Messages accepted by the host within `wait`.
  std::vector<SignalingStreamItem> drain(SignalingMessageStream& stream, std::chrono::milliseconds wait = 300ms) {
    std::vector<SignalingStreamItem> out;
    while (auto item = stream.nextBlocking(wait)) out.push_back(std::move(*item));
    return out;
  }

  fs::path dir;
  asio::io_context io, clientIo;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<CryptoIdentityService> hostIdentity, clientIdentity;
  std::shared_ptr<BonjourSignalingService> host;
  std::atomic<double> clockOffset{0};
};

TEST_F(BonjourSignalingServiceTest, SignedOfferIsAcceptedAndTheAnswerGoesBackSigned) {
  const std::uint16_t port = host->startListening(0);
  ASSERT_NE(port, 0);
  auto received = host->receiveMessages();
  auto client = makeClient();
  run(client->connect("127.0.0.1", port));
  auto clientStream = client->receiveMessages();
  auto o = offer();
  run(client->sendOffer(o, HostIdentity{}));

  auto item = received.nextBlocking(3s);
  ASSERT_TRUE(item && item->message);
  const auto& message = *item->message;
  EXPECT_EQ(message.envelope.kind(), SignalingMessageKind::offer);
  EXPECT_EQ(message.envelope.sender.publicKeyFingerprint, clientIdentity->fingerprint());
  EXPECT_EQ(*message.envelope.event.get<SessionOfferMessage>(), o);

  SessionAnswerMessage answer{o.sessionID, "{}", std::nullopt, o.sessionToken};
  run(host->sendAnswer(answer, ClientIdentity{}, item->connectionID));
  auto reply = clientStream.nextBlocking(3s);
  ASSERT_TRUE(reply && reply->message);
  EXPECT_EQ(reply->message->envelope.sender.publicKeyFingerprint, hostIdentity->fingerprint());
  EXPECT_TRUE(client->verifySignalingMessage(*reply->message));
  EXPECT_EQ(*reply->message->envelope.event.get<SessionAnswerMessage>(), answer);
  client->disconnect();
}

TEST_F(BonjourSignalingServiceTest, ReplaysSkewedClocksAndBadFramesAreDropped) {
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  auto socket = rawClient(port);

  const std::string once = signedOffer();
  asio::write(socket, asio::buffer(frame(once)));
  asio::write(socket, asio::buffer(frame(once)));  // the same bytes again: a replay
  asio::write(socket, asio::buffer(frame(signedOffer(31))));
  asio::write(socket, asio::buffer(frame(signedOffer(-31))));
  asio::write(socket, asio::buffer(frame("{not json")));
  // A zero length is skipped and the next four bytes are taken as a header.
  asio::write(socket, asio::buffer(Bytes{0, 0, 0, 0}));
  const std::string late = signedOffer(29);
  asio::write(socket, asio::buffer(frame(late)));
  // So is a length past the limit; its "body" is read as the next header.
  asio::write(socket, asio::buffer(Bytes{0, 0, 0x40, 0x01}));
  const std::string last = signedOffer();
  asio::write(socket, asio::buffer(frame(last)));

  auto items = drain(received, 1000ms);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(json::encodeCompact(*items[0].message), json::encodeCompact(json::decodeText<VersionedSignalingMessage>(once)));
  EXPECT_EQ(items[1].message->envelope.id, json::decodeText<VersionedSignalingMessage>(late).envelope.id);
  EXPECT_EQ(items[2].message->envelope.id, json::decodeText<VersionedSignalingMessage>(last).envelope.id);
}

TEST_F(BonjourSignalingServiceTest, UnsignedOrForgedMessagesAreRejected) {
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  auto socket = rawClient(port);
  auto message = json::decodeText<VersionedSignalingMessage>(signedOffer());
  auto unsignedMessage = message;
  unsignedMessage.signature.reset();
  auto tampered = message;
  tampered.envelope.sender.displayName = "Someone else";
  auto future = message;
  future.minimumProtocolVersion = 2;
  for (const auto& m : {unsignedMessage, tampered, future}) asio::write(socket, asio::buffer(frame(json::encodeCompact(m))));
  EXPECT_TRUE(drain(received).empty());
}

TEST_F(BonjourSignalingServiceTest, MessagesWaitForASubscriberAndTheNewestConnectionWins) {
  const std::uint16_t port = host->startListening(0);
  auto first = rawClient(port);
  asio::write(first, asio::buffer(frame(signedOffer())));
  std::this_thread::sleep_for(200ms);
  auto second = rawClient(port);
  std::this_thread::sleep_for(100ms);
  // The first connection was closed by the newcomer.
  std::uint8_t byte;
  asio::error_code ec;
  asio::read(first, asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
  auto received = host->receiveMessages();
  auto items = drain(received);
  ASSERT_EQ(items.size(), 1u);
  // A reply to the replaced connection is refused instead of reaching the newcomer.
  SessionAnswerMessage answer{Uuid::random(), "{}", std::nullopt, std::nullopt};
  EXPECT_THROW(run(host->sendAnswer(answer, ClientIdentity{}, items[0].connectionID)), SignalingError);
  EXPECT_TRUE(host->isConnected());
}

TEST_F(BonjourSignalingServiceTest, SixthConnectionWithinAMinuteIsRefused) {
  const std::uint16_t port = host->startListening(0);
  std::vector<asio::ip::tcp::socket> sockets;
  for (int i = 0; i < 5; ++i) sockets.push_back(rawClient(port));
  auto sixth = rawClient(port);
  std::uint8_t byte;
  asio::error_code ec;
  asio::read(sixth, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(BonjourSignalingServiceTest, TLSListenerTakesSignedOffersWithTheRightPin) {
  const std::string pin = hostIdentity->fingerprint();
  const std::uint16_t port = host->startTLSListening(pin, 0);
  auto received = host->receiveMessages();

  auto client = makeClient();
  client->requireTLS = true;
  client->connectionPIN = pin;
  run(client->connect("127.0.0.1", port));
  run(client->sendOffer(offer(), HostIdentity{}));
  auto item = received.nextBlocking(3s);
  ASSERT_TRUE(item && item->message);
  client->disconnect();

  auto wrong = makeClient();
  wrong->requireTLS = true;
  wrong->connectionPIN = "000000000000";
  EXPECT_ANY_THROW(run(wrong->connect("127.0.0.1", port)));
}

TEST_F(BonjourSignalingServiceTest, ReleasingTheServiceClosesListenersConnectionAndStream) {
  auto service = BonjourSignalingService::create(io.get_executor());
  const std::uint16_t port = service->startListening(0);
  const std::uint16_t tlsPort = service->startTLSListening("", 0);
  auto received = service->receiveMessages();
  auto client = rawClient(port);
  for (int i = 0; i < 300 && !service->isConnected(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(service->isConnected());

  std::weak_ptr<BonjourSignalingService> weak = service;
  service.reset();
  for (int i = 0; i < 300 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(weak.expired());

  EXPECT_FALSE(received.nextBlocking(3s));
  EXPECT_TRUE(received.isEnded());
  std::uint8_t byte;
  asio::error_code ec;
  asio::read(client, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_TRUE(test_support::waitUntilPortRefuses(port));
  EXPECT_TRUE(test_support::waitUntilPortRefuses(tlsPort));
}

TEST_F(BonjourSignalingServiceTest, SendsWaitingBehindAStalledWriteDoNotSpin) {
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  auto client = rawClient(port);  // connects and never reads
  asio::write(client, asio::buffer(frame(signedOffer())));
  auto item = received.nextBlocking(3s);
  ASSERT_TRUE(item && item->message);

  clockid_t cpu;
  ASSERT_EQ(pthread_getcpuclockid(thread.native_handle(), &cpu), 0);
  // CPU time the service's thread spends within `wall`.
  const auto busyFor = [&](std::chrono::milliseconds wall) {
    const auto now = [&] {
      timespec ts{};
      clock_gettime(cpu, &ts);
      return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    const auto before = now();
    std::this_thread::sleep_for(wall);
    return now() - before;
  };

  // Far more than the socket buffers hold, so this write stays in progress once it is encoded
  // and signed.
  SessionAnswerMessage big{Uuid::random(), std::string(8 * 1024 * 1024, 'x'), std::nullopt, std::nullopt};
  asio::co_spawn(io, host->sendAnswer(big, ClientIdentity{}), asio::detached);
  bool stalled = false;
  for (int i = 0; i < 100 && !stalled; ++i) stalled = busyFor(100ms) < 10ms;
  ASSERT_TRUE(stalled);
  SessionAnswerMessage small{Uuid::random(), "{}", std::nullopt, std::nullopt};
  for (int i = 0; i < 2; ++i) asio::co_spawn(io, host->sendAnswer(small, ClientIdentity{}), asio::detached);
  std::this_thread::sleep_for(100ms);

  // The two sends waiting behind it must leave the thread idle.
  EXPECT_LT(busyFor(400ms), 100ms);
}

TEST_F(BonjourSignalingServiceTest, SendingNeedsAConnectionAndAnIdentity) {
  auto lonely = makeClient();
  try {
    run(lonely->sendOffer(offer(), HostIdentity{}));
    ADD_FAILURE();
  } catch (const SignalingError& e) {
    EXPECT_EQ(std::string(e.what()), "Signaling not connected.");
  }
  lonely->identityService.reset();
  EXPECT_THROW(run(lonely->sendOffer(offer(), HostIdentity{})), SignalingError);
  EXPECT_STREQ(SignalingError::describe(SignalingError::Kind::missingSigningIdentity),
               "Signed signaling is enabled but no identity key is configured.");
}

}  // namespace
}  // namespace norvane
