#pragma once

// The signaling service on loopback, its raw and signed clients, and what they see of it: shared
// by the signaling service's test files.

#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "../support/eventually.h"
#include "discovery/bonjour_signaling_service.h"
#include "log_capture.h"
#include "permissions/crypto_identity_service.h"

namespace norvane::signaling_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Four keys, two of them trusted, and a service that trusts those two as the trusted-peer store
// would.
struct KeyRing {
  explicit KeyRing(const fs::path& dir)
      : trustedA(std::make_shared<CryptoIdentityService>("a", dir / "a")),
        trustedB(std::make_shared<CryptoIdentityService>("b", dir / "b")),
        strangerX(std::make_shared<CryptoIdentityService>("x", dir / "x")),
        strangerY(std::make_shared<CryptoIdentityService>("y", dir / "y")) {}
  std::function<bool(const SignalingPeer&)> isTrusted() const {
    return [a = trustedA->fingerprint(), b = trustedB->fingerprint()](const SignalingPeer& peer) {
      const auto key = peer.publicKeyFingerprint.value_or("");
      return key == a || key == b;
    };
  }
  std::shared_ptr<CryptoIdentityService> trustedA, trustedB, strangerX, strangerY;
};

// Two connections' verified offers, in turn, to a service that trusts the ring's trusted keys:
// the first's connection is the current one (held for its prompt when `promptWaits`) when the
// second's offer comes.
struct TwoOffers {
  std::shared_ptr<BonjourSignalingService> service;
  SignalingMessageStream received;
  std::optional<asio::ip::tcp::socket> first, second;
  SignalingStreamItem firstOffer, secondOffer;
};

class BonjourSignalingServiceTest : public ::testing::Test {
 public:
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
    auto o = offer();
    return signedMessage(SignalingEvent::offer(o), o.sessionID, sentAtOffset);
  }
  std::string signedMessage(SignalingEvent event, const Uuid& sessionID, double sentAtOffset = 0) {
    return signedMessageBy(*clientIdentity, std::move(event), sessionID, sentAtOffset);
  }
  static std::string signedMessageBy(const CryptoIdentityService& identity, SignalingEvent event,
                                     const Uuid& sessionID, double sentAtOffset = 0) {
    VersionedSignalingMessage m;
    m.minimumProtocolVersion = 1;
    m.envelope.id = Uuid::random();
    m.envelope.protocolVersion = 1;
    m.envelope.sentAt = Date::now().addingSeconds(sentAtOffset);
    m.envelope.sender = SignalingPeer{Uuid::random(), QuellbrookRole::client, std::string("Phone"),
                                      identity.fingerprint()};
    m.envelope.sessionID = sessionID;
    m.envelope.event = std::move(event);
    m.senderPublicKey = identity.publicKeyData();
    m.signature = identity.sign(m.unsignedPayloadData());
    return json::encodeCompact(m);
  }

  // An offer for `session` signed by `identity`, framed.
  static Bytes offerFrameBy(const CryptoIdentityService& identity,
                            const Uuid& session = Uuid::random()) {
    SessionOfferMessage o;
    o.sessionID = session;
    o.sdp = "{}";
    o.sessionToken = std::string(64, 'a');
    return frame(signedMessageBy(identity, SignalingEvent::offer(o), session));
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

  asio::ip::tcp::socket rawClient(std::uint16_t port, const char* from = nullptr) {
    return rawClientOn(clientIo, port, from);
  }
  static asio::ip::tcp::socket rawClientOn(asio::io_context& io, std::uint16_t port,
                                           const char* from = nullptr) {
    asio::ip::tcp::socket s(io);
    if (from) {
      // Every 127/8 address reaches loopback: a peer of its own for the per-address limit.
      s.open(asio::ip::tcp::v4());
      s.bind({asio::ip::make_address(from), 0});
    }
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    return s;
  }

  // Runs the client's reads on `socket` until `result` is set, or cancels them after a few
  // seconds (a hang guard); whether they ended by themselves.
  bool readsEnd(asio::ip::tcp::socket& socket, const std::optional<asio::error_code>& result) {
    clientIo.restart();
    clientIo.run_for(5s);
    if (result) return true;
    socket.cancel();
    clientIo.restart();
    clientIo.run();
    return false;
  }

  // The next signaling message `socket` receives, if one comes within a few seconds.
  std::optional<VersionedSignalingMessage> readMessage(asio::ip::tcp::socket& socket) {
    std::uint8_t header[4];
    std::string body;
    std::optional<asio::error_code> result;
    asio::async_read(socket, asio::buffer(header), [&](asio::error_code ec, std::size_t) {
      if (ec) {
        result = ec;
        return;
      }
      body.resize((std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                  (std::size_t{header[2]} << 8) | header[3]);
      asio::async_read(socket, asio::buffer(body),
                       [&](asio::error_code bodyError, std::size_t) { result = bodyError; });
    });
    if (!readsEnd(socket, result) || *result) return std::nullopt;
    return json::decodeText<VersionedSignalingMessage>(body);
  }

  // Whether an answer the host (or `service`) sends on connection `connectionID` reaches `socket`.
  bool answerReaches(std::uint64_t connectionID, asio::ip::tcp::socket& socket,
                     std::shared_ptr<BonjourSignalingService> service = nullptr) {
    const SessionAnswerMessage answer{Uuid::random(), "{}", std::nullopt, std::nullopt};
    try {
      run((service ? service : host)->sendAnswer(answer, ClientIdentity{}, connectionID));
    } catch (const SignalingError&) {
      return false;
    }
    const auto message = readMessage(socket);
    return message && message->envelope.event.get<SessionAnswerMessage>() &&
           *message->envelope.event.get<SessionAnswerMessage>() == answer;
  }

  // Runs TwoOffers on a service of its own, from 127.0.4.1 and 127.0.4.2.
  void offerInTurn(const KeyRing& keys, const CryptoIdentityService& current, bool promptWaits,
                   const CryptoIdentityService& newcomer, TwoOffers& out) {
    out.service = BonjourSignalingService::create(
        io.get_executor(), {.identityService = hostIdentity, .isTrustedSender = keys.isTrusted()});
    const std::uint16_t port = out.service->startListening(0);
    out.received = out.service->receiveMessages();
    out.first.emplace(rawClient(port, "127.0.4.1"));
    asio::write(*out.first, asio::buffer(offerFrameBy(current)));
    auto first = out.received.nextBlocking(3s);
    ASSERT_TRUE(first && first->message);
    out.firstOffer = std::move(*first);
    if (promptWaits) {
      ASSERT_EQ(out.service->holdConnection(out.firstOffer.connectionID), ConnectionHold::held);
    }
    out.second.emplace(rawClient(port, "127.0.4.2"));
    asio::write(*out.second, asio::buffer(offerFrameBy(newcomer)));
    auto second = out.received.nextBlocking(3s);
    ASSERT_TRUE(second && second->message);
    out.secondOffer = std::move(*second);
  }

  // Whether the host closes `socket` within a few seconds.
  bool hostCloses(asio::ip::tcp::socket& socket) {
    std::uint8_t byte;
    std::optional<asio::error_code> result;
    socket.async_read_some(asio::buffer(&byte, 1),
                           [&](asio::error_code ec, std::size_t) { result = ec; });
    if (!readsEnd(socket, result)) return false;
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

}  // namespace norvane::signaling_test
