#include <pthread.h>
#include <time.h>

#include <cmath>

#include "../support/accept_failures.h"
#include "../support/port_probe.h"
#include "async/accept_loop.h"
#include "signaling_service_fixture.h"

namespace norvane {
namespace {

using namespace signaling_test;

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
  // Well past the 30 s allowed either way: a busy machine's pause between signing and checking
  // brings a future time nearer.
  asio::write(socket, asio::buffer(frame(signedOffer(45))));
  asio::write(socket, asio::buffer(frame(signedOffer(-45))));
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
      // Each begins with its offer: a connection whose first frame is invalid is closed at once.
      {"eight bad lengths", concat({good(), cycle(8, {kZeroLength, kTooLong}), good()}), 1, true},
      {"eight undecodable bodies", concat({good(), cycle(8, {notJSON, notAMessage}), good()}), 1,
       true},
      {"both kinds mixed", concat({good(), cycle(8, {kTooLong, notJSON}), good()}), 1, true},
      // A valid frame starts the count afresh.
      {"seven, a good frame, seven",
       concat({good(), cycle(7, {notJSON, kZeroLength}), good(), cycle(7, {kTooLong}), good()}), 3,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = rawClient(port);
    asio::write(socket, asio::buffer(c.bytes));
    if (c.closed) {
      ASSERT_TRUE(hostCloses(socket));
      EXPECT_TRUE(waitForLine(log, "after 8 invalid frames in a row"));
    }
    EXPECT_EQ(drain(received).size(), c.delivered);
  }
  // The closings share one line and a count.
  host->stopListening();
  EXPECT_EQ(log.containing("after 8 invalid frames in a row"),
            (std::vector<std::string>{
                "Closing signaling connection with ::ffff:127.0.0.1 after 8 invalid frames in a "
                "row",
                "\"Closing signaling connection with ::ffff:127.0.0.1 after 8 invalid frames in a "
                "row\" repeated 2 more times, from 1 address in all (signaling messages within 60 "
                "s)"}));
}

// What a peer's bytes cause is written once a window, whoever sends it, and then counted: many
// connections from many addresses cost a few lines, and the count says how many addresses it
// covers.
TEST_F(BonjourSignalingServiceTest, RepeatedErrorsAreLoggedOnceAndCountedWithTheirAddresses) {
  test_support::LogCapture log;
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  const Bytes notJSON = frame("{not json");
  const auto candidate = [&] {
    const Uuid session = Uuid::random();
    return frame(signedMessage(
        SignalingEvent::iceCandidate(ICECandidateMessage{session, "0", 0, "candidate:1"}),
        session));
  };
  for (const char* from : {"127.0.5.1", "127.0.5.2"}) {
    auto socket = rawClient(port, from);
    // A message first: a connection whose first frame is invalid is closed at once.
    const Bytes bytes = concat({candidate(), cycle(7, {kZeroLength}), candidate(),
                                cycle(5, {kTooLong}), cycle(2, {notJSON}), candidate(), notJSON});
    asio::write(socket, asio::buffer(bytes));
    ASSERT_EQ(drain(received).size(), 3u);
  }
  host->stopListening();

  const std::vector<std::string> lengths = log.containing("Invalid signaling message length");
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_EQ(lengths[0], "Invalid signaling message length: 0");
  EXPECT_EQ(lengths[1],
            "\"Invalid signaling message length: 0\" repeated 23 more times, from 2 addresses in "
            "all (signaling messages within 60 s)");
  // In "{not json" the parser reads "no" as the start of null and stops at the o, the third byte.
  const std::vector<std::string> bodies = log.containing("Failed to decode signaling message");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0],
            "Failed to decode signaling message: not JSON (parsing stopped at byte 3 of 9)");
  EXPECT_NE(bodies[1].find("repeated 5 more times, from 2 addresses in all"), std::string::npos)
      << bodies[1];
}

TEST_F(BonjourSignalingServiceTest, DecodingErrorLinesNeverQuoteTheBody) {
  test_support::LogCapture log;
  asio::io_context timerContext;
  auto timers = std::make_shared<VirtualTimerSource>(timerContext);
  auto service = BonjourSignalingService::create(
      io.get_executor(), {.identityService = hostIdentity, .timers = timers});
  const std::uint16_t port = service->startListening(0);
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
    // A window each, so that every line is written rather than counted.
    timers->advance(SignalingStrangerBudget::kLogWindow);
    auto socket = rawClient(port);
    asio::write(socket, asio::buffer(frame(bodies[i])));
    EXPECT_TRUE(waitForLine(log, "Failed to decode signaling message", i + 1));
  }
  service->stopListening();
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
  // The unterminated string runs to the end of its 13 bytes; the decoder's error gives only its
  // kind.
  EXPECT_EQ(log.containing("not JSON (parsing stopped at byte 13 of 13)").size(), 1u);
  EXPECT_EQ(log.containing("Failed to decode signaling message: dataCorrupted").size(), 1u);
}

// Each on a connection of its own, which is closed for it: nothing of it was accepted before.
TEST_F(BonjourSignalingServiceTest, UnsignedOrForgedMessagesAreRejected) {
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  auto message = json::decodeText<VersionedSignalingMessage>(signedOffer());
  auto unsignedMessage = message;
  unsignedMessage.signature.reset();
  auto tampered = message;
  tampered.envelope.sender.displayName = "Someone else";
  auto future = message;
  future.minimumProtocolVersion = 2;
  for (const auto& m : {unsignedMessage, tampered, future}) {
    auto socket = rawClient(port);
    asio::write(socket, asio::buffer(frame(json::encodeCompact(m))));
    EXPECT_TRUE(hostCloses(socket));
  }
  EXPECT_TRUE(drain(received).empty());
}

TEST_F(BonjourSignalingServiceTest, MessagesWaitForASubscriberAndAVerifiedOfferWinsTheSlot) {
  const std::uint16_t port = host->startListening(0);
  auto first = rawClient(port);
  asio::write(first, asio::buffer(frame(signedOffer())));
  ASSERT_TRUE(test::eventually([&] { return host->isConnectionOpen(1); }));
  auto second = rawClient(port);
  asio::write(second, asio::buffer(frame(signedOffer())));
  // The first connection was closed by the newcomer's verified offer.
  EXPECT_TRUE(hostCloses(first));
  auto received = host->receiveMessages();
  auto items = drain(received);
  ASSERT_EQ(items.size(), 2u);
  // A reply to the replaced connection is refused instead of reaching the newcomer.
  SessionAnswerMessage answer{Uuid::random(), "{}", std::nullopt, std::nullopt};
  EXPECT_THROW(run(host->sendAnswer(answer, ClientIdentity{}, items[0].connectionID)),
               SignalingError);
  EXPECT_TRUE(answerReaches(items[1].connectionID, second));
  EXPECT_TRUE(host->isConnected());
}

// Between a client's answer and its session-ready message nothing but another verified offer may
// take its connection's place: a bare connect, on either listener, and whatever bytes fail the
// checks (whose connection is closed) leave the first client's connection open and its replies
// going out.
TEST_F(BonjourSignalingServiceTest, OnlyAVerifiedOfferDisplacesTheCurrentConnection) {
  test_support::LogCapture log;
  const std::string pin = hostIdentity->fingerprint();
  const std::uint16_t port = host->startListening(0);
  const std::uint16_t tlsPort = host->startTLSListening(pin, 0);
  auto received = host->receiveMessages();
  std::optional<VersionedSignalingMessage> firstOffer;
  const auto unsignedOffer = [&] {
    auto m = json::decodeText<VersionedSignalingMessage>(signedOffer());
    m.signature.reset();
    return frame(json::encodeCompact(m));
  };
  const auto candidate = [&] {
    const Uuid session = Uuid::random();
    return frame(signedMessage(
        SignalingEvent::iceCandidate(ICECandidateMessage{session, "0", 0, "candidate:1"}),
        session));
  };
  const struct {
    const char* name;
    std::function<Bytes()> bytes;  // none: a bare connect
    const char* processed;         // the line that shows the host has read them
    bool tls;
    bool displaces;
  } cases[] = {
      {"a bare connect", nullptr, nullptr, false, false},
      {"a bare TLS connect past its handshake", nullptr, nullptr, true, false},
      {"bytes that are no message", [] { return frame("{not json"); }, "Failed to decode", false,
       false},
      {"an unsigned offer", unsignedOffer, "signature verification failure", false, false},
      {"the first client's offer replayed", [&] { return frame(json::encodeCompact(*firstOffer)); },
       "replay/timestamp validation", false, false},
      {"a verified message that is no offer", candidate, nullptr, false, false},
      {"a verified offer", [&] { return frame(signedOffer()); }, nullptr, false, true},
  };
  std::uint64_t nextID = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->rateLimiter().reset("127.0.0.1");
    auto first = rawClient(port);
    const std::string offerBytes = signedOffer();
    firstOffer = json::decodeText<VersionedSignalingMessage>(offerBytes);
    asio::write(first, asio::buffer(frame(offerBytes)));
    const auto offered = received.nextBlocking(3s);
    ASSERT_TRUE(offered && offered->message);
    const std::uint64_t firstID = offered->connectionID;
    ASSERT_EQ(firstID, nextID);
    const std::uint64_t secondID = nextID + 1;
    nextID += 2;

    const auto linesBefore = c.processed ? log.containing(c.processed).size() : 0;
    std::shared_ptr<BonjourSignalingService> tlsClient;
    std::optional<asio::ip::tcp::socket> second;
    if (c.tls) {
      tlsClient = makeClient({.requireTLS = true, .connectionPIN = pin});
      run(tlsClient->connect("127.0.0.1", tlsPort));
    } else {
      second.emplace(rawClient(port));
      if (c.bytes) asio::write(*second, asio::buffer(c.bytes()));
    }
    // The host has taken the newcomer in and read what it sent; a newcomer whose first frame it
    // dropped has had its chance and is closed.
    if (c.processed) {
      ASSERT_TRUE(
          test::eventually([&] { return log.containing(c.processed).size() > linesBefore; }));
      EXPECT_TRUE(hostCloses(*second));
    } else {
      ASSERT_TRUE(test::eventually([&] { return host->isConnectionOpen(secondID); }));
    }
    if (c.bytes && !c.processed) {
      const auto item = received.nextBlocking(3s);
      ASSERT_TRUE(item && item->message);
      EXPECT_EQ(item->connectionID, secondID);
    }

    EXPECT_EQ(host->isConnectionOpen(firstID), !c.displaces);
    EXPECT_EQ(answerReaches(firstID, first), !c.displaces);
    if (c.displaces) {
      EXPECT_TRUE(answerReaches(secondID, *second));
    }
    if (tlsClient) tlsClient->disconnect();
    host->dropConnection(firstID);
    host->dropConnection(secondID);
  }
  EXPECT_TRUE(drain(received).empty());
}

// While the current connection's offer waits for the user it is held: a newer verified offer is
// delivered, can be answered on its own connection and displaces nothing. Once the held client
// has gone, the newest connection whose offer was held back takes the place.
TEST_F(BonjourSignalingServiceTest, AHeldConnectionKeepsItsPlaceUntilItsClientGoes) {
  const std::uint16_t port = host->startListening(0);
  auto received = host->receiveMessages();
  const auto offerFrom = [&](asio::ip::tcp::socket& socket) {
    asio::write(socket, asio::buffer(frame(signedOffer())));
    const auto item = received.nextBlocking(3s);
    return item && item->message ? item->connectionID : 0;
  };
  auto first = rawClient(port);
  const std::uint64_t held = offerFrom(first);
  ASSERT_NE(held, 0u);
  EXPECT_EQ(host->holdConnection(held + 1), ConnectionHold::closed) << "not a connection";
  ASSERT_EQ(host->holdConnection(held), ConnectionHold::held);

  auto second = rawClient(port);
  const std::uint64_t busy = offerFrom(second);
  ASSERT_NE(busy, 0u);
  EXPECT_TRUE(host->isConnectionOpen(held));
  EXPECT_TRUE(answerReaches(busy, second));
  host->dropConnection(busy);
  EXPECT_TRUE(hostCloses(second));
  EXPECT_TRUE(answerReaches(held, first));

  auto third = rawClient(port);
  const std::uint64_t next = offerFrom(third);
  ASSERT_NE(next, 0u);
  EXPECT_TRUE(host->isConnectionOpen(held));
  first.close();
  ASSERT_TRUE(test::eventually([&] { return !host->isConnectionOpen(held); }));
  EXPECT_EQ(host->holdConnection(held), ConnectionHold::closed);
  // The current connection now: what is sent without naming one goes there.
  SessionAnswerMessage answer{Uuid::random(), "{}", std::nullopt, std::nullopt};
  run(host->sendAnswer(answer, ClientIdentity{}));
  const auto message = readMessage(third);
  ASSERT_TRUE(message && message->envelope.event.get<SessionAnswerMessage>());
  EXPECT_EQ(*message->envelope.event.get<SessionAnswerMessage>(), answer);
  host->dropCurrentConnection();
  EXPECT_TRUE(hostCloses(third));
}

// Any stranger can sign an offer with a key it made a moment ago. Its verified offer never closes
// a trusted client's connection (whose session may be starting) nor a waiting prompt's: it stays
// open beside them for its own answer. A trusted key's offer, or the current key's own newer
// connection, replaces the current connection as the newest.
TEST_F(BonjourSignalingServiceTest, AStrangersSignedOfferNeverDisplacesATrustedClientOrAPrompt) {
  const KeyRing keys(dir);
  const struct {
    const char* name;
    const CryptoIdentityService& current;
    bool promptWaits;  // the current connection is held for its prompt
    const CryptoIdentityService& newcomer;
    bool replaced;
  } cases[] = {
      {"a stranger after a trusted client", *keys.trustedA, false, *keys.strangerX, false},
      {"a stranger during another's prompt", *keys.strangerX, true, *keys.strangerY, false},
      {"a stranger during its own prompt", *keys.strangerX, true, *keys.strangerX, false},
      {"a stranger after another stranger", *keys.strangerX, false, *keys.strangerY, false},
      {"a trusted client during a prompt", *keys.strangerX, true, *keys.trustedA, true},
      {"a trusted client after another", *keys.trustedA, false, *keys.trustedB, true},
      {"a stranger's own newer connection", *keys.strangerX, false, *keys.strangerX, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoOffers offers;
    ASSERT_NO_FATAL_FAILURE(offerInTurn(keys, c.current, c.promptWaits, c.newcomer, offers));
    // The listener takes IPv6 too: an IPv4 peer has its mapped address.
    EXPECT_EQ(offers.secondOffer.remoteAddress, "::ffff:127.0.4.2");

    // The newcomer is answered on its own connection either way.
    EXPECT_TRUE(answerReaches(offers.secondOffer.connectionID, *offers.second, offers.service));
    if (c.replaced) {
      EXPECT_TRUE(hostCloses(*offers.first));
      EXPECT_FALSE(offers.service->isConnectionOpen(offers.firstOffer.connectionID));
    } else {
      EXPECT_TRUE(answerReaches(offers.firstOffer.connectionID, *offers.first, offers.service));
    }
    offers.service->stopListening();
  }
}

// Taking up a stranger's offer (for its trust check and prompt) makes its connection the current
// one only when no trusted client's connection and no waiting prompt holds the place; otherwise
// the stranger is turned away (placeTaken: the busy answer) and the place stays as it was.
TEST_F(BonjourSignalingServiceTest, TakingUpAStrangersOfferNeverDisplacesATrustedClientOrAPrompt) {
  const KeyRing keys(dir);
  const struct {
    const char* name;
    const CryptoIdentityService& current;
    bool promptWaits;
    ConnectionHold expected;
  } cases[] = {
      {"a trusted client holds the place", *keys.trustedA, false, ConnectionHold::placeTaken},
      {"another stranger's prompt holds it", *keys.strangerX, true, ConnectionHold::placeTaken},
      {"another stranger's offer not yet taken up", *keys.strangerX, false, ConnectionHold::held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoOffers offers;
    ASSERT_NO_FATAL_FAILURE(offerInTurn(keys, c.current, c.promptWaits, *keys.strangerY, offers));
    auto& service = offers.service;
    EXPECT_EQ(service->holdConnection(offers.secondOffer.connectionID), c.expected);
    // Nothing was closed: each connection still gets its own answer.
    EXPECT_TRUE(answerReaches(offers.firstOffer.connectionID, *offers.first, service));
    EXPECT_TRUE(answerReaches(offers.secondOffer.connectionID, *offers.second, service));
    // What is sent without naming a connection goes to the one that holds the place.
    const SessionAnswerMessage answer{Uuid::random(), "{}", std::nullopt, std::nullopt};
    run(service->sendAnswer(answer, ClientIdentity{}));
    auto& current = c.expected == ConnectionHold::held ? *offers.second : *offers.first;
    const auto message = readMessage(current);
    ASSERT_TRUE(message && message->envelope.event.get<SessionAnswerMessage>());
    EXPECT_EQ(*message->envelope.event.get<SessionAnswerMessage>(), answer);
    service->stopListening();
  }
}

// While a stranger's offer waits, a second stranger connection sends signed candidates for a
// session nobody has, a trusted client offers, and the flood goes on. Nobody reads meanwhile (as
// while a prompt holds the coordinator). The flooding connection loses its own messages beyond
// its share, with a log line; the offers are all there.
TEST_F(BonjourSignalingServiceTest, AConnectionsFloodLosesOnlyItsOwnMessagesAndTheDropIsLogged) {
  test_support::LogCapture log;
  const KeyRing keys(dir);
  // Virtual time stands still: signing the messages on a busy machine must not outlast the
  // connections' time to have an offer taken up.
  asio::io_context timerContext;
  auto service = BonjourSignalingService::create(
      io.get_executor(), {.identityService = hostIdentity,
                          .timers = std::make_shared<VirtualTimerSource>(timerContext),
                          .isTrustedSender = keys.isTrusted()});
  const std::uint16_t port = service->startListening(0);
  auto received = service->receiveMessages();
  const Uuid nobodys = Uuid::random();
  const auto candidates = [&](int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
      const Bytes one =
          frame(signedMessageBy(*keys.strangerY,
                                SignalingEvent::iceCandidate(ICECandidateMessage{
                                    nobodys, "0", 0, "candidate:" + std::to_string(i)}),
                                nobodys));
      out.insert(out.end(), one.begin(), one.end());
    }
    return out;
  };
  // Each burst ends with a frame of a kind the connection has not sent before: once its line is
  // logged, the host has read the whole burst.
  const auto readUpTo = [&](const char* line) {
    // A hang guard: signature checks are slow on a busy machine.
    return test::eventually([&] { return !log.containing(line).empty(); }, 120s);
  };

  const Uuid strangerSession = Uuid::random(), trustedSession = Uuid::random();
  auto stranger = rawClient(port, "127.0.6.1");
  asio::write(stranger, asio::buffer(offerFrameBy(*keys.strangerX, strangerSession)));
  auto flood = rawClient(port, "127.0.6.2");
  // Within the frames a stranger's connection may send.
  asio::write(flood, asio::buffer(concat({candidates(20), frame("{not json")})));
  ASSERT_TRUE(readUpTo("Failed to decode signaling message"));
  const Bytes more = concat({candidates(6), kZeroLength});  // signed before the offer comes
  auto trusted = rawClient(port, "127.0.6.3");
  asio::write(trusted, asio::buffer(offerFrameBy(*keys.trustedA, trustedSession)));
  ASSERT_TRUE(test::eventually([&] { return !service->isConnectionOpen(1); }))
      << "the trusted offer replaces the stranger's connection";
  asio::write(flood, asio::buffer(more));
  ASSERT_TRUE(readUpTo("Invalid signaling message length"));

  std::vector<Uuid> offers;
  std::size_t floodDelivered = 0;
  for (auto& item : drain(received)) {
    if (const auto* o = item.message->envelope.event.get<SessionOfferMessage>())
      offers.push_back(o->sessionID);
    if (item.connectionID == 2) ++floodDelivered;
  }
  EXPECT_EQ(offers, (std::vector<Uuid>{strangerSession, trustedSession}));
  EXPECT_EQ(floodDelivered, SignalingStrangerBudget::kWaitingPerConnection);
  const auto dropped = log.containing(
      "Dropped a signaling message from ::ffff:127.0.6.2: 16 of its "
      "messages wait to be handled");
  EXPECT_EQ(dropped.size(), 1u) << "the drops are logged, folded";

  // Handled messages give the connection its share back.
  asio::write(
      flood,
      asio::buffer(frame(signedMessageBy(
          *keys.strangerX,
          SignalingEvent::iceCandidate(ICECandidateMessage{nobodys, "0", 0, "later"}), nobodys))));
  const auto later = received.nextBlocking(3s);
  ASSERT_TRUE(later && later->message);
  EXPECT_EQ(later->connectionID, 2u);
  service->stopListening();
}

// Connections whose offer the host has not taken up cost it a bounded number of sockets for a
// bounded time: each is closed once its time has passed, a stranger's verified offer included
// (delivering one is not enough: the host must take it up), and beyond the bound those past their
// chance go, the oldest first, never a newcomer within its chance. A connection whose offer was
// taken up, or that showed a trusted key, is touched by neither.
TEST_F(BonjourSignalingServiceTest, ConnectionsWhoseOfferIsNotTakenUpAreBoundedInTimeAndNumber) {
  const KeyRing keys(dir);
  asio::io_context timerContext;
  auto timers = std::make_shared<VirtualTimerSource>(timerContext);
  auto service = BonjourSignalingService::create(
      io.get_executor(),
      {.identityService = hostIdentity, .timers = timers, .isTrustedSender = keys.isTrusted()});
  const std::uint16_t port = service->startListening(0);
  auto received = service->receiveMessages();
  const auto offerFrom = [&](asio::ip::tcp::socket& socket, const CryptoIdentityService& key) {
    asio::write(socket, asio::buffer(offerFrameBy(key)));
    const auto item = received.nextBlocking(3s);
    return item && item->message ? item->connectionID : 0;
  };

  auto bare = rawClient(port, "127.0.1.1");
  auto offered = rawClient(port, "127.0.1.2");
  auto takenUp = rawClient(port, "127.0.1.3");
  ASSERT_EQ(offerFrom(offered, *keys.strangerX), 2u);
  ASSERT_EQ(offerFrom(takenUp, *keys.strangerY), 3u);
  ASSERT_EQ(service->holdConnection(3), ConnectionHold::held);
  // The deadlines of the bare connection and of the offer nobody took up are the ones armed.
  ASSERT_TRUE(test::eventually([&] { return timers->pendingCount() == 2; }));
  timers->advance(SignalingStrangerBudget::kTimeToBeTakenUp - 1ms);
  EXPECT_TRUE(service->isConnectionOpen(1));
  EXPECT_TRUE(service->isConnectionOpen(2));
  timers->advance(1ms);
  EXPECT_TRUE(hostCloses(bare));
  EXPECT_TRUE(hostCloses(offered));
  EXPECT_TRUE(service->isConnectionOpen(3));

  // Sixteen bare connections from as many addresses, past their chance, and three newcomers
  // within theirs: nobody goes. Once the newcomers' chance has passed too, the next connection
  // brings the room: the three oldest go, never the newest.
  const std::size_t bound = SignalingStrangerBudget::kNotTakenUp;
  std::vector<asio::ip::tcp::socket> sockets;
  for (std::size_t i = 0; i < bound + 3; ++i) {
    if (i == bound) timers->advance(SignalingStrangerBudget::kChanceToOffer);
    sockets.push_back(rawClient(port, ("127.0.2." + std::to_string(i + 1)).c_str()));
  }
  const std::uint64_t last = 3 + bound + 3;
  ASSERT_TRUE(test::eventually([&] { return service->isConnectionOpen(last); }));
  for (std::uint64_t id = 4; id <= last; ++id) EXPECT_TRUE(service->isConnectionOpen(id)) << id;
  timers->advance(SignalingStrangerBudget::kChanceToOffer);
  auto newest = rawClient(port, "127.0.2.100");
  ASSERT_TRUE(test::eventually([&] { return service->isConnectionOpen(last + 1); }));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(hostCloses(sockets[i])) << i;
  for (std::uint64_t id = 7; id <= last + 1; ++id) EXPECT_TRUE(service->isConnectionOpen(id)) << id;
  EXPECT_TRUE(service->isConnectionOpen(3));

  // A trusted key's connection has no deadline (its offer replaces the prompt's).
  auto trusted = rawClient(port, "127.0.1.4");
  ASSERT_EQ(offerFrom(trusted, *keys.trustedA), last + 2);
  EXPECT_TRUE(hostCloses(takenUp));
  timers->advance(SignalingStrangerBudget::kTimeToBeTakenUp);
  EXPECT_TRUE(hostCloses(newest));
  EXPECT_TRUE(service->isConnectionOpen(last + 2));
  service->stopListening();
}

// Every connection writes the same few lines; from many addresses they are folded over a window,
// so the log grows by a few lines a minute however the connections are spread.
TEST_F(BonjourSignalingServiceTest, ConnectionLinesAreFoldedOverAWindowWhateverTheAddresses) {
  test_support::LogCapture log;
  asio::io_context timerContext;
  auto timers = std::make_shared<VirtualTimerSource>(timerContext);
  auto service = BonjourSignalingService::create(
      io.get_executor(), {.identityService = hostIdentity, .timers = timers});
  const std::uint16_t port = service->startListening(0);
  const int connections = 12;
  for (int i = 1; i <= connections; ++i) {
    auto socket = rawClient(port, ("127.0.3." + std::to_string(i)).c_str());
    ASSERT_TRUE(test::eventually([&] { return service->isConnectionOpen(i); }));
    socket.close();
    ASSERT_TRUE(test::eventually([&] { return !service->isConnected(); }));
  }
  EXPECT_EQ(log.containing("Signaling client connected").size(), 1u);
  EXPECT_EQ(log.containing("Signaling connection closed by peer").size(), 1u);

  // The first line after the window brings the counts, then is written itself.
  timers->advance(SignalingStrangerBudget::kLogWindow);
  auto late = rawClient(port, "127.0.3.100");
  asio::write(late, asio::buffer(Bytes{0}));  // a connection is a client's once it speaks
  ASSERT_TRUE(waitForLine(log, "Signaling client connected", 3));
  const auto connected = log.containing("Signaling client connected");
  EXPECT_EQ(connected[1],
            "\"Signaling client connected\" repeated 11 more times, from 12 addresses in all "
            "(signaling connections within 60 s)");
  EXPECT_EQ(connected[2], "Signaling client connected");
  EXPECT_EQ(log.containing("\"Signaling connection closed by peer\" repeated 11 more times").size(),
            1u);
  service->stopListening();
}

// Each frame costs a decode and a signature check: a connection that has shown no trusted key
// is closed after its share of frames, so a stranger cannot make the host check signatures
// without end; a trusted client's connection reads on.
TEST_F(BonjourSignalingServiceTest, AConnectionWithoutATrustedKeyIsClosedAfterItsShareOfFrames) {
  test_support::LogCapture log;
  const KeyRing keys(dir);
  auto service = BonjourSignalingService::create(
      io.get_executor(), {.identityService = hostIdentity, .isTrustedSender = keys.isTrusted()});
  const std::uint16_t port = service->startListening(0);
  auto received = service->receiveMessages();
  const std::size_t share = SignalingStrangerBudget::kFramesPerConnection;
  const struct {
    const char* name;
    const CryptoIdentityService& key;
    const char* from;
    bool closed;
  } cases[] = {
      {"a stranger", *keys.strangerX, "127.0.7.1", true},
      {"a trusted client", *keys.trustedA, "127.0.7.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid session = Uuid::random();
    std::vector<Bytes> frames{offerFrameBy(c.key, session)};
    for (std::size_t i = 1; i < share + 8; ++i) {
      frames.push_back(
          frame(signedMessageBy(c.key,
                                SignalingEvent::iceCandidate(ICECandidateMessage{
                                    session, "0", 0, "candidate:" + std::to_string(i)}),
                                session)));
    }
    auto socket = rawClient(port, c.from);
    // Eight at a time, each batch taken before the next: the share of waiting messages is not
    // what stops them.
    std::size_t delivered = 0;
    for (std::size_t batch = 0; batch < frames.size(); batch += 8) {
      const auto first = frames.begin() + static_cast<std::ptrdiff_t>(batch);
      asio::write(socket, asio::buffer(cycle(8, std::vector<Bytes>(first, first + 8))));
      const std::size_t expected = c.closed ? std::min<std::size_t>(8, share - delivered) : 8;
      for (std::size_t i = 0; i < expected; ++i) {
        const auto item = received.nextBlocking(30s);  // a hang guard
        ASSERT_TRUE(item && item->message) << delivered;
        ++delivered;
      }
    }
    if (c.closed) {
      EXPECT_TRUE(hostCloses(socket));
      EXPECT_TRUE(drain(received).empty());
      EXPECT_EQ(log.containing("after 32 frames without a trusted key").size(), 1u);
    } else {
      EXPECT_TRUE(answerReaches(2, socket, service));
    }
  }
  service->stopListening();
}

// An address holds a bounded number of open connections at once, whatever the rate limiter
// still allows it: one more is closed at once, with one line, and others are untouched.
TEST_F(BonjourSignalingServiceTest, AnAddressHoldsABoundedNumberOfConnectionsAtOnce) {
  test_support::LogCapture log;
  const std::uint16_t port = host->startListening(0);
  std::vector<asio::ip::tcp::socket> held;
  for (std::size_t i = 0; i < SignalingStrangerBudget::kOpenPerAddress; ++i)
    held.push_back(rawClient(port, "127.0.8.1"));
  ASSERT_TRUE(test::eventually(
      [&] { return host->isConnectionOpen(SignalingStrangerBudget::kOpenPerAddress); }));
  auto refused = rawClient(port, "127.0.8.1");
  EXPECT_TRUE(hostCloses(refused));
  EXPECT_TRUE(waitForLine(log,
                          "Refused a signaling connection from 127.0.8.1: 4 of its connections are "
                          "open"));
  auto neighbour = rawClient(port, "127.0.8.2");
  EXPECT_TRUE(test::eventually(
      [&] { return host->isConnectionOpen(SignalingStrangerBudget::kOpenPerAddress + 1); }));
  for (std::uint64_t id = 1; id <= SignalingStrangerBudget::kOpenPerAddress; ++id)
    EXPECT_TRUE(host->isConnectionOpen(id)) << id;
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

// A trusted client's offer, its bytes kept by an observer of the plain-TCP signaling, stays
// refused however many signed messages strangers send first: the replay record forgets no id for
// them.
TEST_F(BonjourSignalingServiceTest, ATrustedOfferReplayedAfterAStrangersFloodIsRefused) {
  test_support::LogCapture log;
  const KeyRing keys(dir);
  // Virtual time stands still, so no connection's time for an offer runs out while hundreds of
  // signatures are checked on a busy machine.
  asio::io_context timerContext;
  auto service = BonjourSignalingService::create(
      io.get_executor(), {.identityService = hostIdentity,
                          .timers = std::make_shared<VirtualTimerSource>(timerContext),
                          .isTrustedSender = keys.isTrusted()});
  const std::uint16_t port = service->startListening(0);
  auto received = service->receiveMessages();
  const auto offersFor = [](const std::vector<SignalingStreamItem>& items, const Uuid& session) {
    int count = 0;
    for (const auto& item : items) {
      const auto* o = item.message->envelope.event.get<SessionOfferMessage>();
      if (o && o->sessionID == session) ++count;
    }
    return count;
  };

  const Uuid session = Uuid::random();
  const Bytes captured = offerFrameBy(*keys.trustedA, session);
  auto trusted = rawClient(port, "127.0.7.1");
  asio::write(trusted, asio::buffer(captured));
  const auto first = received.nextBlocking(30s);  // a hang guard
  ASSERT_TRUE(first && first->message);
  EXPECT_EQ(offersFor({*first}, session), 1);

  // 600 signed messages the host accepts: ten stranger keys, over twenty connections, each
  // within its share of frames. Invalid frames after
  // them have the host close the connection once it has read them.
  std::vector<std::unique_ptr<CryptoIdentityService>> strangers;
  for (int k = 0; k < 10; ++k) {
    strangers.push_back(std::make_unique<CryptoIdentityService>(
        "s" + std::to_string(k), dir / ("stranger-" + std::to_string(k))));
  }
  const Uuid nobodys = Uuid::random();
  std::vector<asio::ip::tcp::socket> flooding;
  for (int c = 0; c < 20; ++c) {
    Bytes flood;
    for (int i = 0; i < 30; ++i) {
      const Bytes one = frame(signedMessageBy(*strangers[static_cast<std::size_t>(c / 2)],
                                              SignalingEvent::iceCandidate(ICECandidateMessage{
                                                  nobodys, "0", 0, std::to_string(c * 30 + i)}),
                                              nobodys));
      flood.insert(flood.end(), one.begin(), one.end());
    }
    flooding.push_back(rawClient(port, ("127.0.7." + std::to_string(10 + c)).c_str()));
    asio::write(flooding.back(), asio::buffer(concat({flood, cycle(8, {kZeroLength})})));
    ASSERT_TRUE(hostCloses(flooding.back())) << c;
  }
  // Accepted, as many as may wait for handling beside the trusted offer this test still holds.
  EXPECT_EQ(drain(received).size(), SignalingStrangerBudget::kWaitingInTotal - 1);
  auto replayer = rawClient(port, "127.0.7.3");
  asio::write(replayer, asio::buffer(concat({captured, kZeroLength})));
  const std::string refused = "Rejected signaling message due to replay/timestamp validation";
  ASSERT_TRUE(test::eventually([&] { return !log.containing(refused).empty(); }, 120s));
  // Nothing of it was accepted before: its connection is closed.
  EXPECT_TRUE(hostCloses(replayer));
  EXPECT_EQ(offersFor(drain(received), session), 0) << "the replay reached the coordinator";
  EXPECT_EQ(log.containing(refused).size(), 1u);
  EXPECT_TRUE(service->isConnectionOpen(1)) << "the trusted client keeps its connection";
  service->stopListening();
}

}  // namespace
}  // namespace norvane
