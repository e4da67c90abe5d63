#include <gtest/gtest.h>

#include <asio.hpp>

#include <pthread.h>
#include <time.h>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "../support/accept_failures.h"
#include "../support/port_probe.h"
#include "async/accept_loop.h"
#include "discovery/bonjour_signaling_service.h"
#include "log_capture.h"
#include "permissions/crypto_identity_service.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BonjourSignalingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("norvane-signaling-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    work.emplace(io.get_executor());
    thread = std::thread([this] { io.run(); });
    hostIdentity = std::make_shared<CryptoIdentityService>("host", dir / "host");
    clientIdentity = std::make_shared<CryptoIdentityService>("client", dir / "client");
    host = BonjourSignalingService::create(
        io.get_executor(), {.identityService = hostIdentity,
                            .clock = [this] { return Date::now().addingSeconds(clockOffset); }});
  }
  void TearDown() override {
    host->stopListening();
    host.reset();
    work.reset();
    io.stop();
    thread.join();
    fs::remove_all(dir);
  }

  std::shared_ptr<BonjourSignalingService> makeClient(
      BonjourSignalingService::Options options = {}) {
    if (!options.identityService) options.identityService = clientIdentity;
    return BonjourSignalingService::create(io.get_executor(), std::move(options));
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

  // `count` frames taken in turn from `frames`.
  static Bytes cycle(int count, const std::vector<Bytes>& frames) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
      const Bytes& next = frames[static_cast<std::size_t>(i) % frames.size()];
      out.insert(out.end(), next.begin(), next.end());
    }
    return out;
  }
  static Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }

  asio::ip::tcp::socket rawClient(std::uint16_t port) {
    asio::ip::tcp::socket s(clientIo);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    return s;
  }

  // Whether the host closes `socket` within a few seconds.
  bool hostCloses(asio::ip::tcp::socket& socket) {
    std::uint8_t byte;
    std::optional<asio::error_code> result;
    socket.async_read_some(asio::buffer(&byte, 1),
                           [&](asio::error_code ec, std::size_t) { result = ec; });
    clientIo.restart();
    clientIo.run_for(5s);
    if (!result) {
      socket.cancel();
      clientIo.restart();
      clientIo.run();
      return false;
    }
    // A reset when the host closed with our later bytes still unread.
    return *result == asio::error::eof || *result == asio::error::connection_reset;
  }

  static bool waitForLine(const test_support::LogCapture& log, const std::string& text,
                          std::size_t count = 1) {
    for (int i = 0; i < 300 && log.containing(text).size() < count; ++i)
      std::this_thread::sleep_for(10ms);
    return log.containing(text).size() >= count;
  }

  // Messages accepted by the host within `wait`.
  std::vector<SignalingStreamItem> drain(SignalingMessageStream& stream,
                                         std::chrono::milliseconds wait = 300ms) {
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
  EXPECT_EQ(json::encodeCompact(*items[0].message),
            json::encodeCompact(json::decodeText<VersionedSignalingMessage>(once)));
  EXPECT_EQ(items[1].message->envelope.id,
            json::decodeText<VersionedSignalingMessage>(late).envelope.id);
  EXPECT_EQ(items[2].message->envelope.id,
            json::decodeText<VersionedSignalingMessage>(last).envelope.id);
}

// Invalid frames, each resynchronised on alone.
const Bytes kZeroLength{0, 0, 0, 0};
const Bytes kTooLong{0, 0, 0x40, 0x01};

TEST_F(BonjourSignalingServiceTest, EightInvalidFramesInARowCloseTheConnection) {
  test_support::LogCapture log;
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  const Bytes notJSON = frame("{not json"), notAMessage = frame("[]");
  const auto good = [&] { return frame(signedOffer()); };
  const struct {
    const char* name;
    Bytes bytes;
    std::size_t delivered;
    bool closed;
  } cases[] = {
      {"eight bad lengths", concat({cycle(8, {kZeroLength, kTooLong}), good()}), 0, true},
      {"eight undecodable bodies", concat({cycle(8, {notJSON, notAMessage}), good()}), 0, true},
      {"both kinds mixed", concat({cycle(8, {kTooLong, notJSON}), good()}), 0, true},
      // A valid frame starts the count afresh.
      {"seven, a good frame, seven",
       concat({cycle(7, {notJSON, kZeroLength}), good(), cycle(7, {kTooLong}), good()}), 2, false},
  };
  std::size_t closings = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = rawClient(port);
    asio::write(socket, asio::buffer(c.bytes));
    if (c.closed) {
      ASSERT_TRUE(hostCloses(socket));
      ++closings;
      EXPECT_TRUE(waitForLine(log, "after 8 invalid frames in a row", closings));
    }
    EXPECT_EQ(drain(received).size(), c.delivered);
  }
  EXPECT_EQ(log.containing("after 8 invalid frames in a row").size(), closings);
}

TEST_F(BonjourSignalingServiceTest, RepeatedErrorsOfAConnectionAreLoggedOnceAndCountedWhenItEnds) {
  test_support::LogCapture log;
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  auto socket = rawClient(port);
  const Bytes notJSON = frame("{not json");
  const Bytes bytes = concat({cycle(7, {kZeroLength}), frame(signedOffer()), cycle(5, {kTooLong}),
                              cycle(2, {notJSON}), frame(signedOffer()), notJSON});
  asio::write(socket, asio::buffer(bytes));
  ASSERT_EQ(drain(received).size(), 2u);
  socket.close();

  ASSERT_TRUE(waitForLine(log, "signaling connection with ", 2));
  const std::vector<std::string> lengths = log.containing("Invalid signaling message length");
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_EQ(lengths[0], "Invalid signaling message length: 0");
  const std::string summary =
      "\"Invalid signaling message length: %ld\" repeated 11 more times (signaling connection "
      "with ";
  EXPECT_EQ(lengths[1].rfind(summary, 0), 0u) << lengths[1];
  // In "{not json" the parser reads "no" as the start of null and stops at the o, the third byte.
  const std::vector<std::string> bodies = log.containing("Failed to decode signaling message");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0],
            "Failed to decode signaling message: not JSON (parsing stopped at byte 3 of 9)");
  EXPECT_NE(bodies[1].find("repeated 2 more times (signaling connection with "), std::string::npos)
      << bodies[1];
}

TEST_F(BonjourSignalingServiceTest, DecodingErrorLinesNeverQuoteTheBody) {
  test_support::LogCapture log;
  const std::uint16_t port = host->startListening(0);
  const std::string marker = "MARKER-7f3a";
  std::string badRole = signedOffer();
  const std::string role = "\"role\":\"client\"";
  ASSERT_NE(badRole.find(role), std::string::npos);
  badRole.replace(badRole.find(role), role.size(), "\"role\":\"" + marker + "\"");
  const std::vector<std::string> bodies = {
      "{\"" + marker,  // the parser's message quotes what it read last
      "[\"" + marker + "\" x]",
      badRole,  // the decoder's message quotes an unknown enumeration value
  };
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(bodies[i]);
    // One connection each, so that every line is written rather than counted.
    auto socket = rawClient(port);
    asio::write(socket, asio::buffer(frame(bodies[i])));
    EXPECT_TRUE(waitForLine(log, "Failed to decode signaling message", i + 1));
  }
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
  // The unterminated string runs to the end of its 13 bytes; the decoder's error gives only its
  // kind.
  EXPECT_EQ(log.containing("not JSON (parsing stopped at byte 13 of 13)").size(), 1u);
  EXPECT_EQ(log.containing("Failed to decode signaling message: dataCorrupted").size(), 1u);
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
  for (const auto& m : {unsignedMessage, tampered, future})
    asio::write(socket, asio::buffer(frame(json::encodeCompact(m))));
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
  EXPECT_THROW(run(host->sendAnswer(answer, ClientIdentity{}, items[0].connectionID)),
               SignalingError);
  EXPECT_TRUE(host->isConnected());
}

// Refusing one client's offer must not close the connection of a client that replaced it.
TEST_F(BonjourSignalingServiceTest, DroppingByIdClosesOnlyThatConnection) {
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  auto first = rawClient(port);
  asio::write(first, asio::buffer(frame(signedOffer())));
  const auto one = received.nextBlocking(3s);
  ASSERT_TRUE(one && one->message);
  EXPECT_TRUE(host->isConnectionOpen(one->connectionID));
  auto second = rawClient(port);
  asio::write(second, asio::buffer(frame(signedOffer())));
  const auto two = received.nextBlocking(3s);
  ASSERT_TRUE(two && two->message);
  EXPECT_FALSE(host->isConnectionOpen(one->connectionID)) << "replaced by the newcomer";
  EXPECT_TRUE(host->isConnectionOpen(two->connectionID));

  host->dropConnection(one->connectionID);
  EXPECT_TRUE(host->isConnectionOpen(two->connectionID));
  EXPECT_TRUE(host->isConnected());
  host->dropConnection(two->connectionID);
  EXPECT_FALSE(host->isConnectionOpen(two->connectionID));
  EXPECT_FALSE(host->isConnected());
  std::uint8_t byte;
  asio::error_code ec;
  asio::read(second, asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
}

TEST_F(BonjourSignalingServiceTest, SixthConnectionWithinAMinuteIsRefusedAndRefusalsAreLoggedOnce) {
  test_support::LogCapture log;
  const std::uint16_t port = host->startListening(0);
  std::vector<asio::ip::tcp::socket> sockets;
  for (int i = 0; i < 5; ++i) sockets.push_back(rawClient(port));
  for (int i = 0; i < 20; ++i) {
    auto refused = rawClient(port);
    std::uint8_t byte;
    asio::error_code ec;
    asio::read(refused, asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
  }
  // One line for all the refusals, from the limiter or the service ("Rate limited",
  // "Rate-limited").
  EXPECT_EQ(log.containing("limited").size(), 1u);
}

TEST_F(BonjourSignalingServiceTest, TLSListenerTakesSignedOffersWithTheRightPin) {
  const std::string pin = hostIdentity->fingerprint();
  const std::uint16_t port = host->startTLSListening(pin, 0);
  auto received = host->receiveMessages();

  auto client = makeClient({.requireTLS = true, .connectionPIN = pin});
  run(client->connect("127.0.0.1", port));
  run(client->sendOffer(offer(), HostIdentity{}));
  auto item = received.nextBlocking(3s);
  ASSERT_TRUE(item && item->message);
  client->disconnect();

  auto wrong = makeClient({.requireTLS = true, .connectionPIN = "000000000000"});
  EXPECT_ANY_THROW(run(wrong->connect("127.0.0.1", port)));
}

// Out of descriptors, both listeners pause between accepts and log one line for the whole burst
// of failures; once descriptors are free they serve again.
TEST_F(BonjourSignalingServiceTest, OutOfDescriptorsAListenerPausesLogsOnceAndServesAgain) {
  const std::string pin = hostIdentity->fingerprint();
  const struct {
    const char* name;
    bool tls;
    const char* line;
  } cases[] = {
      {"plain", false, "Signaling listener failed: Too many open files"},
      {"TLS", true, "TLS signaling listener failed: Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    // A service of its own: the burst must not use up the rate limit of the next case.
    auto service =
        BonjourSignalingService::create(io.get_executor(), {.identityService = hostIdentity});
    const std::uint16_t port =
        c.tls ? service->startTLSListening(pin, 0) : service->startListening(0);
    auto received = service->receiveMessages();
    {
      test::AcceptFailures outOfDescriptors;
      const auto since = std::chrono::steady_clock::now();
      std::vector<asio::ip::tcp::socket> burst;
      for (int i = 0; i < 3; ++i) burst.push_back(rawClient(port));
      ASSERT_TRUE(waitForLine(log, c.line));
      // Time for a loop without a pause to fail thousands of times.
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(log.containing("listener failed").size(), 1u);
      // At most one attempt per pause (and the one that started the burst).
      const auto pauses = (std::chrono::steady_clock::now() - since) / kAcceptRetryPause;
      EXPECT_LE(outOfDescriptors.attempts(), pauses + 1);
    }
    if (c.tls) {
      auto client = makeClient({.requireTLS = true, .connectionPIN = pin});
      run(client->connect("127.0.0.1", port));
      run(client->sendOffer(offer(), HostIdentity{}));
      client->disconnect();
    } else {
      auto socket = rawClient(port);
      asio::write(socket, asio::buffer(frame(signedOffer())));
    }
    auto item = received.nextBlocking(5s);
    EXPECT_TRUE(item && item->message);
    EXPECT_EQ(log.containing("listener failed").size(), 1u);
    service->stopListening();
  }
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
  SessionAnswerMessage big{Uuid::random(), std::string(8 * 1024 * 1024, 'x'), std::nullopt,
                           std::nullopt};
  // Each detached send holds the service, which the fixture frees while these still wait.
  const auto sendDetached = [&](SessionAnswerMessage answer) {
    // Parameters, not captures: a coroutine's frame outlives the lambda object.
    const auto send = [](std::shared_ptr<BonjourSignalingService> service,
                         SessionAnswerMessage message) -> asio::awaitable<void> {
      const ClientIdentity to;  // named: the send holds a reference to it while it waits
      co_await service->sendAnswer(message, to);
    };
    asio::co_spawn(io, send(host, std::move(answer)), asio::detached);
  };
  sendDetached(std::move(big));
  bool stalled = false;
  for (int i = 0; i < 100 && !stalled; ++i) stalled = busyFor(100ms) < 10ms;
  ASSERT_TRUE(stalled);
  SessionAnswerMessage small{Uuid::random(), "{}", std::nullopt, std::nullopt};
  for (int i = 0; i < 2; ++i) sendDetached(small);
  std::this_thread::sleep_for(100ms);

  // The two sends waiting behind it must leave the thread idle: a spinning thread is busy for
  // nearly the whole second, while finishing the small sends under a loaded machine took up to
  // 130 ms of a shorter window.
  EXPECT_LT(busyFor(1000ms), 500ms);
}

TEST_F(BonjourSignalingServiceTest, AMessageThatDoesNotEncodeFailsItsSendAndWritesNothing) {
  asio::ip::tcp::acceptor peer(clientIo, {asio::ip::make_address("127.0.0.1"), 0});
  std::atomic<bool> broken{true};
  auto client = makeClient({.enforceSignedMessages = false,
                            .clock = [&] { return broken ? Date{std::nan("")} : Date::now(); }});
  auto accepted = std::async(std::launch::async, [&] { return peer.accept(); });
  run(client->connect("127.0.0.1", peer.local_endpoint().port()));
  auto socket = accepted.get();

  // JSON has no not-a-number: the encoder's error comes out of the send.
  EXPECT_THROW(run(client->sendOffer(offer(), HostIdentity{})), json::EncodingError);
  broken = false;
  const auto good = offer();
  run(client->sendOffer(good, HostIdentity{}));
  // The first frame on the wire is the good message.
  std::uint8_t header[4];
  asio::read(socket, asio::buffer(header));
  std::string body((std::size_t{header[2]} << 8) | header[3], '\0');
  ASSERT_EQ(header[0] | header[1], 0);
  asio::read(socket, asio::buffer(body));
  const auto message = json::decodeText<VersionedSignalingMessage>(body);
  EXPECT_EQ(*message.envelope.event.get<SessionOfferMessage>(), good);
  client->disconnect();
}

TEST_F(BonjourSignalingServiceTest, SendingNeedsAConnectionAndAnIdentity) {
  auto lonely = makeClient();
  try {
    run(lonely->sendOffer(offer(), HostIdentity{}));
    ADD_FAILURE();
  } catch (const SignalingError& e) {
    EXPECT_EQ(std::string(e.what()), "Signaling not connected.");
  }
  auto withoutIdentity = BonjourSignalingService::create(io.get_executor());
  EXPECT_THROW(run(withoutIdentity->sendOffer(offer(), HostIdentity{})), SignalingError);
  EXPECT_STREQ(SignalingError::describe(SignalingError::Kind::missingSigningIdentity),
               "Signed signaling is enabled but no identity key is configured.");
}

}  // namespace
}  // namespace norvane
