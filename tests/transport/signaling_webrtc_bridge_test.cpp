// The signaling-to-peer bridge between a scripted carrier and a scripted session manager: what
// each role answers, applies and ignores, the envelopes it builds, its failures, and stopping.

#include "transport/signaling_webrtc_bridge.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../host_app/session/session_manager_fake.h"
#include "manager_test_support.h"

namespace norvane {
namespace {

using manager_test::drain;
using manager_test::LogCapture;
using manager_test::runOn;
using Event = SignalingBridgeEvent;

// The carrier: what the bridge sends, and the peer's messages the test delivers.
class ScriptedCarrier : public WebRTCSignalingTransport {
 public:
  // One scripted step of the incoming stream. deliver() sets only the message and fail() only the
  // failure. An item with neither would come out of next() as nullopt, which a reader cannot tell
  // from the end of the stream.
  struct Item {
    std::optional<VersionedSignalingMessage> message;
    std::optional<std::string> failure;
  };

  class Reader : public IncomingSignalingMessages {
   public:
    explicit Reader(Broadcaster<Item>::Subscription items) : items_(std::move(items)) {}
    // Turns the three outcomes of the subscription into the carrier interface: an ended
    // broadcaster becomes nullopt, a scripted failure is thrown into the awaiting loop, and
    // anything else is handed on as the message.
    asio::awaitable<std::optional<VersionedSignalingMessage>> next() override {
      auto item = co_await items_.next();
      if (!item) co_return std::nullopt;
      if (item->failure) throw std::runtime_error(*item->failure);
      co_return item->message;
    }

   private:
    Broadcaster<Item>::Subscription items_;
  };

  asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message) override {
    // Checked before the message is recorded, so `sent` holds only what the carrier accepted. As
    // this is a coroutine, the exception reaches the bridge at its co_await.
    if (failSends) throw std::runtime_error("carrier down");
    sent.push_back(std::move(message));
    co_return;
  }
  // Subscribes anew on each call. A message delivered while nobody is subscribed is not replayed
  // later, so tests settle after start() before they deliver anything.
  std::unique_ptr<IncomingSignalingMessages> incomingSignalingMessages() override {
    return std::make_unique<Reader>(incoming.subscribe());
  }

  // Wraps an event the way a remote peer would. The envelope's session ID and recipient are left
  // unset here, so the bridge has only the sender to learn the remote peer from.
  void deliver(SignalingEvent event, const SignalingPeer& from) {
    VersionedSignalingMessage m;
    m.minimumProtocolVersion = 1;
    m.envelope.id = Uuid::random();
    m.envelope.protocolVersion = 1;
    m.envelope.sender = from;
    m.envelope.event = std::move(event);
    incoming.send(Item{m, std::nullopt});
  }
  void fail(std::string why) { incoming.send(Item{std::nullopt, std::move(why)}); }

  bool failSends = false;
  std::vector<VersionedSignalingMessage> sent;
  Broadcaster<Item> incoming{64};
};

// Records what the bridge asks of the manager; each step can be made to fail.
class ScriptedManager : public test::FakeSessionManager {
 public:
  asio::awaitable<SessionOfferMessage> createOffer(Uuid sessionID, StreamQualityPreset preset,
                                                   std::optional<std::string> display) override {
    if (failCreateOffer) throw std::runtime_error("no listener");
    // Echoes the session, preset and display it was asked for, so a test can follow the arguments
    // of sendOffer() into the envelope that is finally sent.
    co_return SessionOfferMessage{sessionID,    "offer-sdp",  std::move(display), preset,
                                  std::nullopt, std::nullopt, std::nullopt};
  }
  asio::awaitable<SessionAnswerMessage> applyRemoteOffer(SessionOfferMessage offer) override {
    // Recorded before the failure switch is looked at: a refused offer still counts as handed
    // over. Answers work the same way, but addRemoteCandidate() records only candidates that were
    // accepted.
    offers.push_back(offer);
    if (failOffer) throw std::runtime_error("port 9472 in use");
    // The answer takes its session ID from the offer, not from the bridge. That difference lets
    // the host test tell the payload's session apart from the envelope's.
    co_return SessionAnswerMessage{offer.sessionID, "answer-sdp", offer.requestedDisplayID,
                                   std::nullopt};
  }
  asio::awaitable<void> applyRemoteAnswer(SessionAnswerMessage answer) override {
    answers.push_back(answer);
    if (failAnswer) throw std::runtime_error("no session prepared");
    co_return;
  }
  asio::awaitable<void> addRemoteCandidate(ICECandidateMessage candidate) override {
    if (failCandidate) throw std::runtime_error("bad candidate");
    candidates.push_back(candidate);
    co_return;
  }

  bool failCreateOffer = false, failOffer = false, failAnswer = false, failCandidate = false;
  std::vector<SessionOfferMessage> offers;
  std::vector<SessionAnswerMessage> answers;
};

SignalingPeer peer(QuellbrookRole role, std::string name) {
  return SignalingPeer{Uuid::random(), role, std::move(name), std::nullopt};
}

// The random session ID differs from the fixture's `sessionID`, so a test would notice if the
// bridge copied the payload's ID into its envelope.
SessionOfferMessage offer(std::optional<std::string> display = std::nullopt) {
  return {Uuid::random(), "remote-offer", std::move(display), StreamQualityPreset::quality,
          std::nullopt,   std::nullopt,   std::nullopt};
}
SessionAnswerMessage answer() {
  return {Uuid::random(), "remote-answer", std::nullopt, "ab"};
}
ICECandidateMessage candidate(std::string text) {
  return {Uuid::random(), "0", 0, text};
}
SessionReadyMessage ready() {
  return {Uuid::random(), std::string("1"), {}};
}

// The kind of each event, for order checks.
std::vector<std::string> kinds(const std::vector<Event>& events) {
  // Indexed by the position of the event's variant alternative, so the order must match the
  // alternatives of SignalingBridgeEvent. Reordering them would give wrong names, and an eighth
  // alternative would read past the end of this array.
  static const char* names[] = {"offerReceived",        "answerSent",   "offerSent",
                                "answerReceived",       "sessionReady", "error",
                                "iceCandidateExchanged"};
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(names[e.value.index()]);
  return out;
}

class SignalingBridgeTest : public ::testing::Test {
 protected:
  std::shared_ptr<SignalingWebRTCBridge> make() {
    return SignalingWebRTCBridge::create(manager, carrier, io.get_executor());
  }
  // Runs whatever is ready without blocking. The restart is needed because an io_context that runs
  // out of work becomes stopped, and poll() would then return at once without running the new
  // handlers.
  void settle() {
    io.restart();
    io.poll();
  }

  // A bridge of its own over a fresh carrier and manager, which the test may script first.
  struct Rig {
    std::shared_ptr<ScriptedCarrier> carrier = std::make_shared<ScriptedCarrier>();
    std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
    std::shared_ptr<SignalingWebRTCBridge> bridge;
    // Default-constructed and unusable until deliverOne() has created the bridge and subscribed to
    // it.
    Broadcaster<Event>::Subscription events;
  };
  // Starts the rig's bridge in `role` and lets it take one message from the phone.
  void deliverOne(Rig& rig, WebRTCSessionRole role, const SignalingEvent& event) {
    // The bridge is created only now, after the test has had its chance to set failure switches on
    // the rig's manager and carrier.
    rig.bridge = SignalingWebRTCBridge::create(rig.manager, rig.carrier, io.get_executor());
    // Subscribed before start(), so no event of the run can be missed.
    rig.events = rig.bridge->events();
    rig.bridge->start(sessionID, role, local, std::nullopt);
    // Lets the receive loop subscribe to the carrier. Without this step the message below would be
    // broadcast to nobody and lost.
    settle();
    rig.carrier->deliver(event, phone);
    settle();
  }

  asio::io_context io;
  std::shared_ptr<ScriptedCarrier> carrier = std::make_shared<ScriptedCarrier>();
  std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
  const Uuid sessionID = Uuid::random();
  const SignalingPeer local = peer(QuellbrookRole::host, "Studio");
  const SignalingPeer phone = peer(QuellbrookRole::client, "Phone");
  LogCapture log;
};

TEST_F(SignalingBridgeTest, HostAnswersOffersAndAddsCandidatesInArrivalOrder) {
  // Checks the host's side of the exchange. The remote peer is not given to start(), so the bridge
  // must take it from the first message that arrives.
  auto bridge = make();
  auto events = bridge->events();
  bridge->start(sessionID, WebRTCSessionRole::host, local, std::nullopt);
  settle();

  // The display "7" serves as a marker: it should travel from the offer through the manager into
  // the answer's acceptedDisplayID.
  const auto theOffer = offer("7");
  // The messages are queued together before the loop gets to run, so the order of the events below
  // shows that the bridge handles them one after another, finishing an answer before it takes the
  // next message.
  carrier->deliver(SignalingEvent::offer(theOffer), phone);
  carrier->deliver(SignalingEvent::iceCandidate(candidate("c1")), phone);
  carrier->deliver(SignalingEvent::sessionReady(ready()), phone);
  // A later sender does not replace the remote peer the first one became.
  carrier->deliver(SignalingEvent::offer(offer()), peer(QuellbrookRole::client, "Intruder"));
  settle();

  const auto got = drain(events);
  EXPECT_EQ(kinds(got),
            (std::vector<std::string>{"offerReceived", "answerSent", "iceCandidateExchanged",
                                      "sessionReady", "offerReceived", "answerSent"}));
  ASSERT_EQ(manager->offers.size(), 2u);
  EXPECT_EQ(manager->offers[0], theOffer);
  EXPECT_EQ(got[0], Event{Event::OfferReceived{theOffer}});
  ASSERT_EQ(manager->candidates.size(), 1u);
  EXPECT_EQ(manager->candidates[0].candidate, "c1");

  // Two offers lead to two answers. The candidate and the session-ready message cause nothing to
  // be sent.
  ASSERT_EQ(carrier->sent.size(), 2u);
  for (const auto& sent : carrier->sent) {
    SCOPED_TRACE("answer envelope");
    EXPECT_EQ(sent.minimumProtocolVersion, 1);
    EXPECT_EQ(sent.envelope.protocolVersion, 1);
    EXPECT_FALSE(sent.senderPublicKey);
    EXPECT_FALSE(sent.signature);
    EXPECT_EQ(sent.envelope.sessionID, sessionID);  // the bridge's, not the payload's
    EXPECT_EQ(sent.envelope.sender, local);
    // Holds for the second answer too, although its offer came from another peer: the recipient
    // stays the phone, which was the first sender.
    EXPECT_EQ(sent.envelope.recipient, phone);
  }
  const auto* sentAnswer = carrier->sent[0].envelope.event.get<SessionAnswerMessage>();
  ASSERT_NE(sentAnswer, nullptr);
  // The payload keeps the offer's session ID while the envelope around it carries the bridge's.
  // The two are different random IDs in this test.
  EXPECT_EQ(sentAnswer->sessionID, theOffer.sessionID);
  EXPECT_EQ(sentAnswer->acceptedDisplayID, "7");
  EXPECT_EQ(got[1], Event{Event::AnswerSent{*sentAnswer}});
  // Each envelope needs an ID of its own, even when both are answers from the same bridge.
  EXPECT_NE(carrier->sent[0].envelope.id, carrier->sent[1].envelope.id);
}

TEST_F(SignalingBridgeTest, ClientSendsOffersAppliesAnswersAndSendsLocalCandidates) {
  auto bridge = make();
  auto events = bridge->events();
  const SignalingPeer host = peer(QuellbrookRole::host, "Studio");
  const SignalingPeer me = peer(QuellbrookRole::client, "Phone");
  // Here the host is passed to start(), so the offer below already has a recipient before any
  // message has come in.
  bridge->start(sessionID, WebRTCSessionRole::client, me, host);
  settle();

  // runOn drives the coroutine to its end, so the offer is already in `sent` before the answer is
  // delivered.
  runOn(io, bridge->sendOffer(sessionID, StreamQualityPreset::ultra, std::string("2")));
  const auto theAnswer = answer();
  carrier->deliver(SignalingEvent::answer(theAnswer), host);
  carrier->deliver(SignalingEvent::sessionReady(ready()), host);
  // Local candidates come from the manager's stream, not from the carrier, and the bridge forwards
  // them while it keeps receiving.
  manager->iceCandidates.send(candidate("local-1"));
  settle();

  // There is no iceCandidateExchanged event, although "local-1" was sent: that event reports
  // candidates received from the remote side, as in the host test.
  EXPECT_EQ(kinds(drain(events)),
            (std::vector<std::string>{"offerSent", "answerReceived", "sessionReady"}));
  EXPECT_EQ(manager->answers, std::vector<SessionAnswerMessage>{theAnswer});
  ASSERT_EQ(carrier->sent.size(), 2u);
  const auto* sentOffer = carrier->sent[0].envelope.event.get<SessionOfferMessage>();
  ASSERT_NE(sentOffer, nullptr);
  EXPECT_EQ(sentOffer->qualityPreset, StreamQualityPreset::ultra);
  EXPECT_EQ(sentOffer->requestedDisplayID, "2");
  const auto* sentCandidate = carrier->sent[1].envelope.event.get<ICECandidateMessage>();
  ASSERT_NE(sentCandidate, nullptr);
  EXPECT_EQ(sentCandidate->candidate, "local-1");
  for (const auto& sent : carrier->sent) {
    EXPECT_EQ(sent.envelope.sender, me);
    EXPECT_EQ(sent.envelope.recipient, host);
  }

  // A failed candidate send is logged and the loop goes on with the next one.
  carrier->failSends = true;
  manager->iceCandidates.send(candidate("local-2"));
  settle();
  carrier->failSends = false;
  manager->iceCandidates.send(candidate("local-3"));
  settle();
  EXPECT_EQ(log.count("Failed to send ICE candidate: carrier down"), 1u);
  // The offer, "local-1" and "local-3". The failed "local-2" is neither recorded nor tried again
  // after the carrier recovers.
  ASSERT_EQ(carrier->sent.size(), 3u);
  EXPECT_EQ(carrier->sent[2].envelope.event.get<ICECandidateMessage>()->candidate, "local-3");
  // The failed send shows up in the log only; subscribers get no error event for it.
  EXPECT_TRUE(drain(events).empty());
}

TEST_F(SignalingBridgeTest, WrongRoleAndOtherEventsProduceNothing) {
  const struct {
    const char* name;
    WebRTCSessionRole role;
    SignalingEvent event;
    const char* logLine;  // empty: none
  } cases[] = {
      {"offer at a client", WebRTCSessionRole::client, SignalingEvent::offer(offer()),
       "Client received an offer — ignoring"},
      {"answer at a host", WebRTCSessionRole::host, SignalingEvent::answer(answer()),
       "Host received an answer — ignoring"},
      {"permission blocked", WebRTCSessionRole::client,
       SignalingEvent::permissionBlocked({Uuid::random(), {}}), ""},
      {"host busy", WebRTCSessionRole::client, SignalingEvent::hostBusy({}), ""},
      {"reconnecting", WebRTCSessionRole::host, SignalingEvent::reconnecting({}), ""},
      {"layout changed", WebRTCSessionRole::client, SignalingEvent::displayLayoutChanged({}), ""},
      {"restart required", WebRTCSessionRole::client, SignalingEvent::streamRestartRequired({}),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each case, so the exact counts below are not disturbed by lines from earlier
    // cases.
    LogCapture caseLog;
    Rig rig;
    deliverOne(rig, c.role, c.event);
    EXPECT_TRUE(drain(rig.events).empty());
    EXPECT_TRUE(rig.carrier->sent.empty());
    EXPECT_TRUE(rig.manager->offers.empty());
    EXPECT_TRUE(rig.manager->answers.empty());
    EXPECT_EQ(caseLog.countStarting("Signaling bridge started"), 1u);
    // Counts the whole log: the start line alone gives 1, and a wrong-role message adds one to
    // make 2. Any further line, such as a complaint about an event the bridge does not handle,
    // would fail the case.
    EXPECT_EQ(caseLog.lines().size(), std::string(c.logLine).empty() ? 1u : 2u);
    if (*c.logLine) {
      EXPECT_EQ(caseLog.count(c.logLine), 1u);
    }
    // Stopping and settling lets the loops finish before the rig goes out of scope and the next
    // case reuses the same io_context.
    rig.bridge->stop();
    settle();
  }
}

TEST_F(SignalingBridgeTest, FailedStepsAreLoggedAndReportedAsTheyShouldBe) {
  const struct {
    const char* name;
    WebRTCSessionRole role;
    // Sets a failure switch before the bridge starts. The switch stays on for the rest of the
    // case.
    std::function<void(ScriptedManager&, ScriptedCarrier&)> arrange;
    SignalingEvent event;
    const char* logLine;
    std::optional<std::string> error;  // the error event's text; none: no event at all
  } cases[] = {
      {"offer refused", WebRTCSessionRole::host,
       [](ScriptedManager& m, ScriptedCarrier&) { m.failOffer = true; },
       SignalingEvent::offer(offer()), "Failed to handle remote offer: port 9472 in use",
       "port 9472 in use"},
      {"answer not sent", WebRTCSessionRole::host,
       [](ScriptedManager&, ScriptedCarrier& c) { c.failSends = true; },
       SignalingEvent::offer(offer()), "Failed to handle remote offer: carrier down",
       "carrier down"},
      {"answer refused", WebRTCSessionRole::client,
       [](ScriptedManager& m, ScriptedCarrier&) { m.failAnswer = true; },
       SignalingEvent::answer(answer()), "Failed to apply remote answer: no session prepared",
       "no session prepared"},
      {"candidate refused", WebRTCSessionRole::host,
       [](ScriptedManager& m, ScriptedCarrier&) { m.failCandidate = true; },
       SignalingEvent::iceCandidate(candidate("x")),
       "Failed to add remote ICE candidate: bad candidate", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture caseLog;
    Rig rig;
    c.arrange(*rig.manager, *rig.carrier);
    deliverOne(rig, c.role, c.event);
    EXPECT_EQ(caseLog.count(c.logLine), 1u);
    // Only the error events are compared, because an offer also produces events such as
    // offerReceived before a step fails.
    std::vector<Event> errors;
    for (auto& e : drain(rig.events))
      if (e.get<Event::Error>()) errors.push_back(e);
    if (c.error) {
      // The event carries the bare exception text, such as "carrier down", while the log line puts
      // the failed step in front of it.
      EXPECT_EQ(errors, std::vector<Event>{Event{Event::Error{*c.error}}});
    } else {
      // A refused candidate is logged but not reported to subscribers, unlike a failed offer or
      // answer.
      EXPECT_TRUE(errors.empty());
    }
    // The loop goes on: a session-ready event still comes through.
    rig.carrier->deliver(SignalingEvent::sessionReady(ready()), phone);
    settle();
    // An exact match is possible because the drain above emptied the subscription. It holds even
    // while the carrier still refuses sends, since a session-ready message needs no reply.
    EXPECT_EQ(kinds(drain(rig.events)), std::vector<std::string>{"sessionReady"});
    rig.bridge->stop();
    settle();
  }
}

TEST_F(SignalingBridgeTest, AFailedIncomingStreamEndsTheLoopWithAnError) {
  auto bridge = make();
  auto events = bridge->events();
  bridge->start(sessionID, WebRTCSessionRole::host, local, std::nullopt);
  settle();
  // The failure is queued ahead of the offer. Once next() throws, the loop must end instead of
  // reading on, so the offer never reaches the manager.
  carrier->fail("connection reset");
  carrier->deliver(SignalingEvent::offer(offer()), phone);  // nobody reads it any more
  settle();
  // Exactly one event: the loop reports the failure once and does not retry the stream.
  EXPECT_EQ(drain(events), std::vector<Event>{Event{Event::Error{"connection reset"}}});
  EXPECT_EQ(log.count("Signaling receive error: connection reset"), 1u);
  EXPECT_TRUE(manager->offers.empty());
  bridge->stop();
  settle();
}

TEST_F(SignalingBridgeTest, OffersBeforeStartAreAnonymousAndFailuresGoToTheCaller) {
  auto bridge = make();
  auto events = bridge->events();
  // start() has not been called, so the bridge knows neither session, local peer nor remote peer.
  // The offer must still go out, with placeholders in the envelope.
  runOn(io, bridge->sendOffer(sessionID, StreamQualityPreset::balanced, std::nullopt));
  ASSERT_EQ(carrier->sent.size(), 1u);
  const SignalingEnvelope& envelope = carrier->sent[0].envelope;
  EXPECT_FALSE(envelope.sessionID);
  EXPECT_FALSE(envelope.recipient);
  EXPECT_EQ(envelope.sender.role, QuellbrookRole::host);
  EXPECT_FALSE(envelope.sender.displayName);
  EXPECT_FALSE(envelope.sender.publicKeyFingerprint);
  // The payload still names the session, because that ID comes from the argument of sendOffer()
  // and not from start().
  EXPECT_EQ(envelope.event.get<SessionOfferMessage>()->sessionID, sessionID);
  EXPECT_EQ(kinds(drain(events)), std::vector<std::string>{"offerSent"});

  // The baseline for the last check: with two failed offers in between, the log must not grow by a
  // single line.
  const auto before = log.lines().size();
  manager->failCreateOffer = true;
  EXPECT_THROW(runOn(io, bridge->sendOffer(sessionID, StreamQualityPreset::balanced, {})),
               std::runtime_error);
  // Cleared so that the second attempt gets past createOffer() and fails at the carrier instead.
  manager->failCreateOffer = false;
  carrier->failSends = true;
  EXPECT_THROW(runOn(io, bridge->sendOffer(sessionID, StreamQualityPreset::balanced, {})),
               std::runtime_error);
  // offerSent is published only after the carrier has accepted the message, and a failure reaches
  // the caller as an exception rather than as an error event.
  EXPECT_TRUE(drain(events).empty());
  EXPECT_EQ(log.lines().size(), before);
}

TEST_F(SignalingBridgeTest, StopEndsStreamsQuietlyAndALaterStartServesNewSubscribers) {
  auto bridge = make();
  auto early = bridge->events();
  bridge->start(sessionID, WebRTCSessionRole::host, local, std::nullopt);
  settle();
  bridge->stop();
  // Checked before settle(): stop() itself ends the event streams and does not wait for the loops
  // to wind down.
  EXPECT_TRUE(early.isEnded());
  settle();
  // The cancelled read is not a receive error.
  EXPECT_EQ(log.countStarting("Signaling receive error"), 0u);
  EXPECT_EQ(log.count("Signaling bridge stopped"), 1u);
  carrier->deliver(SignalingEvent::offer(offer()), phone);
  settle();
  EXPECT_TRUE(manager->offers.empty());  // no loop reads any more

  // stop() ended the earlier subscription for good, so a restart needs a new one. It is taken
  // before start() to catch the first event.
  auto late = bridge->events();
  bridge->start(sessionID, WebRTCSessionRole::host, local, std::nullopt);
  settle();
  carrier->deliver(SignalingEvent::sessionReady(ready()), phone);
  settle();
  // Only the session-ready message arrives. The offer delivered while the bridge was stopped is
  // not picked up by the new loop.
  EXPECT_EQ(kinds(drain(late)), std::vector<std::string>{"sessionReady"});
  EXPECT_TRUE(early.isEnded());

  // A stopped bridge is released once its loops have ended.
  std::weak_ptr<SignalingWebRTCBridge> weak = bridge;
  // The order matters: stop() cancels the loops, reset() drops the test's own reference, and
  // settle() lets the cancelled coroutines finish. A loop that still held the bridge would keep
  // the weak pointer alive.
  bridge->stop();
  bridge.reset();
  settle();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace norvane
