// Start and stop of the host, the signaling intake and offer handling.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "coordinator_fakes.h"

namespace norvane::test {
namespace {

using Phase = HostSessionCoordinator::SessionPhase;
using namespace std::chrono_literals;

// Reads the phase history from the connection debugger, oldest first. phase() shows just where the
// coordinator settled, while this list also proves that a phase was passed through on the way, or
// that a refused offer caused no phase change at all. The debugger records other signals too,
// hence the filter on "phase".
std::vector<std::string> recordedPhases(HostSessionCoordinator& coordinator) {
  std::vector<std::string> out;
  for (const auto& e : coordinator.connectionDebugger().recentEntries()) {
    if (e.signal == "phase") out.push_back(e.value);
  }
  return out;
}

// An offer from an unknown client on connection 1, whose trust prompt nobody answers.
void offerIntoUnansweredPrompt(CoordinatorHarness& h, const std::string& name) {
  // The handler sleeps for an hour of the harness's virtual time, far past the 60 s a prompt gets,
  // so its "yes" does not come before the prompt ends some other way: by its deadline, by its
  // connection closing or by a trusted client's offer. The session must have been started before
  // this is called, or nothing takes the offer in.
  h.trustGate->setApprovalHandler(
      [&h](Uuid, std::string, std::string, SteadyDuration) -> asio::awaitable<bool> {
        co_await h.timers->sleep(1h);
        co_return true;
      });
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                                  Uuid::random(), name),
      1);
  // Settling here means the prompt is already up when the helper returns, so a caller can advance
  // time or close connection 1 straight away and act on a waiting prompt.
  h.settle();
}

// Offers from a client named `name` that the host refuses, each for its own reason.
void offerWithoutFingerprint(CoordinatorHarness& h, const std::string& name) {
  // The empty string takes the place of the harness's default fingerprint. The token stays the
  // valid default, so the missing key is the one thing wrong with the offer. Nothing is settled
  // here; the caller does that before it looks at the log or the events.
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                                  Uuid::random(), name, std::string()));
}
void offerFromAStranger(CoordinatorHarness& h, const std::string& name) {
  // The client is not added to the trust store and the tests that use this install no approval
  // handler, so the gate has nobody to ask and refuses at once instead of raising a prompt.
  h.signaling->deliver(CoordinatorHarness::message(
      SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), Uuid::random(), name));
}
void offerWithAnInvalidToken(CoordinatorHarness& h, const std::string& name) {
  const Uuid client = Uuid::random();
  // Trusting the client first lets its offer through the gate, so that the token check is what
  // refuses it. "ab" is valid hex but a single byte, where 32 are required.
  h.trustClient(client);
  h.signaling->deliver(CoordinatorHarness::message(
      SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random(), std::string("ab"))), client,
      name));
}
// On connection 2, while the prompt of an offer on connection 1 waits.
void offerWhileAPromptWaits(CoordinatorHarness& h, const std::string& name) {
  // The waiting prompt belongs to "Phone" on connection 1 with the harness's default key. The
  // second offer has an id, a key and a connection of its own, so it counts as another device and
  // cannot pass for the first one asking again.
  offerIntoUnansweredPrompt(h, "Phone");
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                                  Uuid::random(), name, std::string(64, 'f')),
      2);
}

TEST(CoordinatorStart, OpensBothListenersAndAwaitsAClient) {
  CoordinatorHarness h("start");
  h.run(h.coordinator->stopSession());  // idle → idle: no phase recorded
  EXPECT_TRUE(recordedPhases(*h.coordinator).empty());

  h.run(h.coordinator->startSession());
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  // "advertising" is passed through before the start returns, so the recorded history is the one
  // place where it can be seen.
  EXPECT_EQ(recordedPhases(*h.coordinator),
            (std::vector<std::string>{"advertising", "awaitingClient"}));
  EXPECT_EQ(h.signaling->listenPorts, std::vector<std::uint16_t>{9471});
  // The TLS listener is given the host's own public key fingerprint, the same one its identity
  // carries.
  EXPECT_EQ(h.signaling->tlsPins,
            std::vector<std::string>{h.coordinator->hostIdentity().publicKeyFingerprint});
  ASSERT_TRUE(h.signaling->localPeer);
  EXPECT_EQ(h.signaling->localPeer->role, QuellbrookRole::host);
  EXPECT_EQ(h.signaling->localPeer->id, h.coordinator->hostIdentity().id);
  EXPECT_TRUE(h.hasEvent("Session", "Host listening for connections on port 9471"));

  // Already running: nothing more opens.
  h.run(h.coordinator->startSession());
  // The fake appends each port it is asked to open, so a size that is still one shows that the
  // second start opened nothing, not merely that it opened the same port again.
  EXPECT_EQ(h.signaling->listenPorts.size(), 1u);
}

// The error names the port and why, in words the user can act on: what the status card shows.
TEST(CoordinatorStart, ListenerFailureEndsInErrorAndTheNextStartStopsFirst) {
  CoordinatorHarness h("listen-fail");
  LogCapture log;
  h.signaling->failListen = true;
  h.run(h.coordinator->startSession());
  EXPECT_EQ(h.coordinator->phase(), Phase::error);
  EXPECT_EQ(h.coordinator->errorMessage(),
            std::string("Port 9471 is in use by another program, so clients cannot connect. Quit "
                        "it (ss -ltnp shows which), then press Restart."));
  EXPECT_TRUE(log.contains("Failed to start session: "));
  EXPECT_TRUE(h.events("Session").empty());  // no event for a failed start

  h.signaling->failListen = false;
  // Starting from the error phase runs a stop first, which is why "Session stopped" comes before
  // the listening event below. The failed start itself left no event, so exactly these two are
  // expected, in this order.
  h.run(h.coordinator->startSession());
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  // A start that succeeds clears the message of the failed one; otherwise the status card would go
  // on blaming a port that is now open.
  EXPECT_FALSE(h.coordinator->errorMessage());
  const auto session = h.events("Session");
  ASSERT_EQ(session.size(), 2u);
  EXPECT_EQ(session[0].message, "Session stopped");
  EXPECT_EQ(session[1].message, "Host listening for connections on port 9471");
}

TEST(CoordinatorStart, TLSFailureKeepsPlainTCP) {
  CoordinatorHarness h("tls-fail");
  LogCapture log;
  // Unlike a failure of the plain listener, this one is not fatal: the host still reaches
  // awaitingClient and sets no error message, and the log line is the trace it leaves.
  h.signaling->failTLS = true;
  h.run(h.coordinator->startSession());
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  EXPECT_FALSE(h.coordinator->errorMessage());
  EXPECT_TRUE(log.contains("TLS signaling listener could not start (plain TCP only): "));
}

TEST(CoordinatorStop, TearsEverythingDownAndKeepsTheErrorMessage) {
  CoordinatorHarness h("stop");
  const Uuid session = h.startStreamingSession();
  // These are assertions because the checks after the stop would pass without proving anything if
  // no stream had been running.
  ASSERT_EQ(h.coordinator->phase(), Phase::streaming);
  ASSERT_EQ(h.coordinator->activeSessionID(), session);

  h.run(h.coordinator->stopSession());
  EXPECT_EQ(h.coordinator->phase(), Phase::idle);
  EXPECT_FALSE(h.coordinator->activeSessionID());
  EXPECT_FALSE(h.coordinator->connectedClientName());
  EXPECT_FALSE(h.signaling->listening);
  EXPECT_FALSE(h.router->listening);
  // At least one stop is required, not exactly one, so teardown may reach the streaming service by
  // more than one path.
  EXPECT_GE(h.streaming->stops, 1);
  EXPECT_FALSE(h.capture->capturing);
  EXPECT_FALSE(h.encoder->encoding);
  // The guard signs with the session's token, so it has to go together with the session.
  EXPECT_FALSE(h.manager->guard);
  EXPECT_TRUE(h.hasEvent("Session", "Session stopped"));

  // The receive loop is gone: offers wait until the next start.
  h.signaling->deliver(CoordinatorHarness::message(
      SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), Uuid::random()));
  h.settle();
  EXPECT_EQ(h.coordinator->phase(), Phase::idle);
}

TEST(CoordinatorOffer, TrustedClientIsAnsweredWithItsOwnTokenAndStreams) {
  CoordinatorHarness h("accept");
  const Uuid client = Uuid::random();
  const Uuid session = Uuid::random();
  h.run(h.coordinator->startSession());
  h.trustClient(client);
  // The offer names H.264 and fragmentation explicitly, so the codec in the ready message and the
  // transport pair checked below come from this set and not from the one assumed for clients that
  // send no capabilities.
  auto offer = CoordinatorHarness::offer(session);
  offer.clientCapabilities =
      HostCapabilityFlags::supportsH264.unionWith(HostCapabilityFlags::supportsVideoFragmentation);
  // Connection 7 differs from the harness's default of 1, so the replyOn checks show that replies
  // follow the offer's own connection.
  h.signaling->deliver(CoordinatorHarness::message(SignalingEvent::offer(offer), client), 7);
  h.settle();

  ASSERT_EQ(h.signaling->answers.size(), 1u);
  EXPECT_EQ(h.signaling->answers[0].answer.sessionToken, std::string(kToken));
  EXPECT_EQ(h.signaling->answers[0].replyOn, 7u);
  EXPECT_EQ(h.signaling->answers[0].to.publicKeyFingerprint, kClientFingerprint);
  EXPECT_EQ(h.signaling->answers[0].to.deviceModel, "Unknown");
  // The token the client sent is both echoed in the answer and used as the key of the guard, which
  // is how the two ends come to share it.
  EXPECT_TRUE(signsWith(h.manager->guard, std::string(kToken)));
  // The first value follows the fragmentation flag: it is true for this offer, while an offer
  // without capabilities gives false for both.
  EXPECT_EQ(h.manager->videoTransport, std::make_pair(true, false));
  ASSERT_EQ(h.router->armed.size(), 1u);
  EXPECT_EQ(h.router->armed[0].first, session);
  EXPECT_EQ(h.router->armed[0].second, h.manager->guard) << "one guard for router and manager";
  EXPECT_EQ(h.coordinator->connectedClientName(), std::string("Laptop"));
  EXPECT_EQ(h.coordinator->activeClientID(), client);
  EXPECT_EQ(h.streaming->starts, 1);

  // Session ready goes out on the offer's connection; the phase is streaming before the control
  // channel is open, and the display state follows once it opens.
  ASSERT_EQ(h.signaling->sentKinds(),
            std::vector<SignalingMessageKind>{SignalingMessageKind::sessionReady});
  EXPECT_EQ(h.signaling->sent[0].replyOn, 7u);
  const auto* ready = h.signaling->sent[0].message.envelope.event.get<SessionReadyMessage>();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->selectedDisplayID, std::string("1"));
  EXPECT_EQ(ready->negotiatedCapabilities.videoCodec, VideoCodec::h264);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  // A client that is already trusted still passes through trustPending, because that phase covers
  // the gate's lookup as well as a prompt. It is gone again before the harness settles, so only
  // this record shows it.
  EXPECT_EQ(
      recordedPhases(*h.coordinator),
      (std::vector<std::string>{"advertising", "awaitingClient", "signalingConnected",
                                "trustPending", "negotiating", "pipelineStarting", "streaming"}));
  EXPECT_TRUE(h.hasEvent("Session", "Streaming pipeline started for display 1"));
  EXPECT_TRUE(h.manager->sent.empty());

  h.manager->setChannel(DataChannelState::open);
  h.settle();
  // An assertion, because the decoding below picks messages by index: configuration at 1 and
  // status at 2. A change in the order or number of the initial messages has to be carried over
  // there.
  ASSERT_EQ(h.manager->sentKinds(), (std::vector<DataChannelMessageKind>{
                                        DataChannelMessageKind::displayLayout,
                                        DataChannelMessageKind::displayConfigurationChanged,
                                        DataChannelMessageKind::hostStatus}));
  const auto configuration = h.manager->sent[1].decodeDisplayConfigurationChanged();
  EXPECT_EQ(configuration.reason, std::string("initial"));
  EXPECT_EQ(configuration.configuration.displayID, "1");
  const auto status = h.manager->sent[2].decodeHostStatus();
  EXPECT_EQ(status.connectionState, ConnectionState::connected);
  EXPECT_EQ(status.selectedDisplayID, std::string("1"));
  EXPECT_FALSE(status.quality);
  EXPECT_TRUE(h.coordinator->hasSentInitialDataChannelState());

  // A later "open" sends nothing twice.
  h.manager->setChannel(DataChannelState::closing);
  h.manager->setChannel(DataChannelState::open);
  h.settle();
  EXPECT_EQ(h.manager->sent.size(), 3u);
}

TEST(CoordinatorOffer, SessionTokenMustBe32BytesOfHex) {
  // The valid token is 64 hex digits, which is 32 bytes. The others are, in turn, 62 digits (31
  // bytes), 66 digits (33 bytes), 63 digits (not whole bytes), the right length with two
  // characters that are not hex, an empty string, and no token at all.
  const struct {
    std::optional<std::string> token;
    bool accepted;
  } cases[] = {
      {std::string(kToken), true},
      {std::string(kToken).substr(0, 62), false},
      {std::string(kToken) + "ab", false},
      {std::string(kToken).substr(0, 63), false},
      {"zz" + std::string(kToken).substr(2), false},
      {std::string(), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Each case gets a host of its own. The accepted token starts a session, and on a shared host
    // the offers after it would be refused as busy, before their tokens mattered; the count of
    // drops would carry over as well.
    CoordinatorHarness h("token");
    const Uuid client = Uuid::random();
    h.run(h.coordinator->startSession());
    // The client is trusted in every case, so the token alone decides the outcome.
    h.trustClient(client);
    h.signaling->deliver(CoordinatorHarness::message(
        SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random(), c.token)), client));
    h.settle();
    EXPECT_EQ(h.signaling->answers.size(), c.accepted ? 1u : 0u) << c.token.value_or("(absent)");
    if (!c.accepted) {
      EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
      EXPECT_EQ(h.signaling->drops, 1);
      EXPECT_TRUE(h.hasEvent(
          "Trust", "Rejected connection from \u201CLaptop\u201D due to invalid session token"));
      EXPECT_FALSE(h.coordinator->activeSessionID());
    }
  }
}

TEST(CoordinatorOffer, RefusalsBeforeTheToken) {
  {  // No fingerprint: refused without asking the trust gate.
    CoordinatorHarness h("no-fingerprint");
    // The handler below would approve, so if the gate were asked despite the missing key, this
    // flag would show it.
    bool asked = false;
    h.trustGate->setApprovalHandler(
        [&](Uuid, std::string, std::string, SteadyDuration) -> asio::awaitable<bool> {
          asked = true;
          co_return true;
        });
    h.run(h.coordinator->startSession());
    // With no name in the offer, the event falls back to "Unknown Client"; the empty string after
    // it is the fingerprint.
    h.signaling->deliver(CoordinatorHarness::message(
        SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), Uuid::random(),
        std::nullopt, std::string()));
    h.settle();
    EXPECT_FALSE(asked);
    EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
    EXPECT_TRUE(h.hasEvent(
        "Trust", "Rejected connection from \u201CUnknown Client\u201D: no public key fingerprint"));
    EXPECT_EQ(h.signaling->drops, 1);
    EXPECT_EQ(h.coordinator->connectedClientName(), std::nullopt);
  }
  {  // Not trusted and nobody to ask: the gate refuses at once.
    CoordinatorHarness h("untrusted");
    h.run(h.coordinator->startSession());
    h.signaling->deliver(CoordinatorHarness::message(
        SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), Uuid::random()));
    h.settle();
    EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
    EXPECT_TRUE(h.hasEvent("Trust", "Rejected connection from \u201CLaptop\u201D"));
    EXPECT_EQ(h.coordinator->connectedClientName(), std::nullopt);  // a refused client is nobody
    EXPECT_TRUE(h.signaling->answers.empty());
  }
  {  // A prompt nobody answers is refused after 60 s, without an event.
    CoordinatorHarness h("prompt-timeout");
    LogCapture log;
    // The handler would say yes after an hour. The refusal must therefore come from the prompt's
    // own deadline, and an approval that is still on its way must not count.
    h.trustGate->setApprovalHandler(
        [&](Uuid, std::string, std::string, SteadyDuration) -> asio::awaitable<bool> {
          co_await h.timers->sleep(1h);
          co_return true;
        });
    h.run(h.coordinator->startSession());
    h.signaling->deliver(CoordinatorHarness::message(
        SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), Uuid::random()));
    h.settle();
    EXPECT_EQ(h.coordinator->phase(), Phase::trustPending);
    EXPECT_TRUE(h.trustGate->pendingPromptPeerID());
    // The two steps pin the deadline from both sides: at 59 s the prompt is still up, and one
    // second later, at 60 s, it is gone. A shorter or longer limit fails one of the two checks.
    h.advance(59s);
    EXPECT_EQ(h.coordinator->phase(), Phase::trustPending);
    h.advance(1s);
    EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
    EXPECT_FALSE(h.trustGate->pendingPromptPeerID());
    EXPECT_TRUE(log.contains("Trust prompt timed out for Laptop"));
    // A timeout leaves just the log line, while a refusal by the gate, as in the block above, also
    // records a "Trust" event.
    EXPECT_TRUE(h.events("Trust").empty());
    EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{1});
  }
}

TEST(CoordinatorOffer, DeniedPermissionBlocksWithAnEmptyListAndKeepsTheConnection) {
  CoordinatorHarness h("permission");
  const Uuid client = Uuid::random();
  const Uuid session = Uuid::random();
  h.permissions->states[0].authorizationState = PermissionAuthorizationState::denied;
  h.run(h.coordinator->startSession());
  h.trustClient(client);
  h.signaling->deliver(CoordinatorHarness::message(
                           SignalingEvent::offer(CoordinatorHarness::offer(session)), client),
                       3);
  h.settle();
  ASSERT_EQ(h.signaling->sentKinds(),
            std::vector<SignalingMessageKind>{SignalingMessageKind::permissionBlocked});
  const auto* blocked = h.signaling->sent[0].message.envelope.event.get<PermissionBlockedMessage>();
  EXPECT_EQ(blocked->sessionID, session);
  // The client learns that permissions block the stream but not which ones: the list is empty
  // although one is denied.
  EXPECT_TRUE(blocked->blockedPermissions.empty());
  EXPECT_EQ(h.signaling->sent[0].message.envelope.recipient->id, client);
  // The other refusals in these tests close the connection. Here it stays open, with the
  // permissionBlocked message as the reply.
  EXPECT_EQ(h.signaling->drops, 0);
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  // The message is set while the phase goes back to awaitingClient, so an error message does not
  // imply the error phase.
  EXPECT_EQ(h.coordinator->errorMessage(),
            std::string("Host permissions are required before streaming can start."));
  EXPECT_FALSE(h.coordinator->activeSessionID());
}

TEST(CoordinatorOffer, NegotiationFailureClosesTheSessionAndForgetsTheClient) {
  // The two cases fail on either side of the data listener: in the first it cannot be opened, in
  // the second the answer fails after it was prepared. Both must clean up alike: one close of the
  // manager, the offer's connection dropped, the router disarmed, and no session or client name
  // left.
  const struct {
    const char* name;
    bool failPrepare;
    bool failAnswer;
    std::string event;
  } cases[] = {
      {"data listener cannot open", true, false, "Negotiation failed: prepare failed"},
      {"answer cannot be sent", false, true,
       "Negotiation failed: " +
           std::string(SignalingError::describe(SignalingError::Kind::notConnected))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHarness h("negotiation");
    const Uuid client = Uuid::random();
    h.manager->failPrepare = c.failPrepare;
    h.signaling->failAnswer = c.failAnswer;
    h.run(h.coordinator->startSession());
    h.trustClient(client);
    h.signaling->deliver(CoordinatorHarness::message(
        SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), client));
    h.settle();
    EXPECT_TRUE(h.hasEvent("Session", c.event));
    EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{1});
    EXPECT_EQ(h.manager->closes, 1);
    EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
    EXPECT_FALSE(h.coordinator->activeSessionID());
    EXPECT_FALSE(h.coordinator->connectedClientName());
    // The router was armed before the listener opened, and is disarmed with the session.
    EXPECT_EQ(h.router->armed.size(), 1u);
    EXPECT_FALSE(h.router->listening);
  }
}

TEST(CoordinatorOffer, SecondClientGetsBusyAndIsDropped) {
  // The second pass makes the busy reply fail to send. The connection must be dropped and the
  // event recorded all the same, so the refusal cannot depend on the reply getting out.
  for (const bool sendFails : {false, true}) {
    CoordinatorHarness h("busy");
    const Uuid session = h.startStreamingSession();
    // Set after the session is up, because starting a session sends a message of its own,
    // sessionReady, through the same fake.
    h.signaling->failSends = sendFails;
    const Uuid other = Uuid::random();
    const Uuid otherSession = Uuid::random();
    h.signaling->deliver(
        CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(otherSession)),
                                    other, std::string("Phone")),
        9);
    h.settle();
    EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{9});
    EXPECT_EQ(h.coordinator->activeSessionID(), session);
    EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
    EXPECT_TRUE(h.hasEvent(
        "Session",
        "Rejected additional client \u201CPhone\u201D because another device is connected"));
    if (sendFails) continue;
    ASSERT_EQ(h.signaling->sent.back().message.envelope.kind(), SignalingMessageKind::hostBusy);
    EXPECT_EQ(h.signaling->sent.back().replyOn, 9u);
    // The reply carries the session id of the refused offer, so the client can match it to its
    // request. The id of the running session is left out, as the check on activeSessionID below
    // shows.
    EXPECT_EQ(h.signaling->sent.back().message.envelope.sessionID, otherSession);
    const auto* busy = h.signaling->sent.back().message.envelope.event.get<HostBusyMessage>();
    EXPECT_EQ(busy->retryAfter, 5.0);
    EXPECT_FALSE(busy->activeSessionID);
    EXPECT_EQ(busy->hostID, h.coordinator->hostIdentity().id);
  }
}

TEST(CoordinatorOffer, TheActiveClientsIdWithAnotherKeyGetsBusyAndChangesNothing) {
  const std::string otherKey(64, 'e');
  // In the three cases the sender uses the active client's peer id with a key the host does not
  // know, with a key it trusts for a different device, and with no key. The id alone, or a trusted
  // key under the wrong id, must not be enough to replace the session.
  const struct {
    const char* name;
    std::optional<std::string> fingerprint;
    bool keyOfAnotherTrustedDevice;
  } cases[] = {
      {"untrusted key", otherKey, false},
      {"key of another trusted device", otherKey, true},
      {"no key", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHarness h("spoof");
    LogCapture log;
    bool asked = false;
    h.trustGate->setApprovalHandler(
        [&](Uuid, std::string, std::string, SteadyDuration) -> asio::awaitable<bool> {
          asked = true;
          co_return true;  // a user who would say yes to a familiar name
        });
    const Uuid client = Uuid::random();
    const Uuid session = h.startStreamingSession(client);
    ASSERT_EQ(h.coordinator->phase(), Phase::streaming);
    // After this the key is in the trust store, but under another id. A check that looked at the
    // key without its id would take the offer for a trusted client's.
    if (c.keyOfAnotherTrustedDevice) h.trustClient(Uuid::random(), otherKey);
    // The snapshot is taken after the key above was added, so the comparison later covers just
    // what the offer itself might change.
    const auto peers = h.trustStore->allPeers();
    const auto phases = recordedPhases(*h.coordinator);

    // Session id, token, capabilities and dynamic range all differ from the running session's. Had
    // any part of the offer been applied before the refusal, the checks on the transport pair, the
    // guard or the session id below would show it.
    auto spoofed = CoordinatorHarness::offer(Uuid::random(), std::string(64, '1'));
    spoofed.clientCapabilities = HostCapabilityFlags::supportsH264.unionWith(
        HostCapabilityFlags::supportsVideoFragmentation.unionWith(
            HostCapabilityFlags::supportsVideoFEC));
    spoofed.preferredDynamicRange = StreamDynamicRange::hdr10;
    h.signaling->deliver(CoordinatorHarness::message(SignalingEvent::offer(spoofed), client,
                                                     std::string("Intruder"), c.fingerprint),
                         9);
    h.settle();

    EXPECT_EQ(h.signaling->sent.back().message.envelope.kind(), SignalingMessageKind::hostBusy);
    EXPECT_EQ(h.signaling->sent.back().replyOn, 9u);
    EXPECT_EQ(h.signaling->drops, 1);
    EXPECT_FALSE(asked);
    EXPECT_EQ(h.trustStore->allPeers(), peers);
    // Not even for a moment: no phase was recorded.
    EXPECT_EQ(recordedPhases(*h.coordinator), phases);
    EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
    EXPECT_EQ(h.coordinator->connectedClientName(), std::string("Laptop"));
    EXPECT_EQ(h.coordinator->activeSessionID(), session);
    EXPECT_EQ(h.coordinator->activeClientID(), client);
    EXPECT_EQ(h.manager->videoTransport, std::make_pair(false, false));
    EXPECT_TRUE(signsWith(h.manager->guard, std::string(kToken)));
    EXPECT_EQ(h.router->armed.size(), 1u);
    EXPECT_EQ(h.signaling->answers.size(), 1u);

    // The liveness watchdog still watches the running session.
    h.manager->received.send(ReceivedDataMessage{DataChannelEnvelope::ping(PingMessage{}), 1});
    h.settle();
    h.advance(33s);
    EXPECT_TRUE(log.contains("Client liveness timeout"));
    EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  }
}

TEST(CoordinatorOffer, TheActiveClientsReOfferWithItsKeyReplacesTheSession) {
  CoordinatorHarness h("re-offer");
  const Uuid client = Uuid::random();
  const Uuid first = h.startStreamingSession(client);
  const auto phases = recordedPhases(*h.coordinator);

  // A refused re-offer (its token is unusable) leaves the running session as it is.
  h.signaling->deliver(CoordinatorHarness::message(
      SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random(), std::string("ab"))), client,
      std::string("Laptop (renamed)")));
  h.settle();
  EXPECT_EQ(h.signaling->drops, 1);
  // The stream stays in its phase while the gate and the token check look at a re-offer, so a
  // refusal leaves no trace in the history. The new name is not taken over either.
  EXPECT_EQ(recordedPhases(*h.coordinator), phases);
  EXPECT_EQ(h.coordinator->activeSessionID(), first);
  EXPECT_EQ(h.coordinator->connectedClientName(), std::string("Laptop"));

  const Uuid second = Uuid::random();
  // A token unlike the first makes the guard check below meaningful: the guard has to be replaced,
  // not kept from the old session.
  const std::string secondToken(64, '1');
  auto offer = CoordinatorHarness::offer(second, secondToken);
  offer.clientCapabilities =
      HostCapabilityFlags::supportsH264.unionWith(HostCapabilityFlags::supportsVideoFragmentation);
  h.signaling->deliver(CoordinatorHarness::message(SignalingEvent::offer(offer), client,
                                                   std::string("Laptop (renamed)")),
                       4);
  h.settle();
  ASSERT_EQ(h.signaling->answers.size(), 2u);
  EXPECT_EQ(h.signaling->answers[1].answer.sessionToken, secondToken);
  EXPECT_EQ(h.signaling->answers[1].replyOn, 4u);
  EXPECT_EQ(h.coordinator->activeSessionID(), second);
  EXPECT_EQ(h.coordinator->connectedClientName(), std::string("Laptop (renamed)"));
  EXPECT_EQ(h.manager->videoTransport, std::make_pair(true, false));
  EXPECT_TRUE(signsWith(h.manager->guard, secondToken));
  ASSERT_EQ(h.router->armed.size(), 2u);
  EXPECT_EQ(h.router->armed[1].first, second);
  EXPECT_EQ(h.router->armed[1].second, h.manager->guard) << "one guard for router and manager";
  // Still the one drop from the refused re-offer: replacing the session closed no further
  // connection.
  EXPECT_EQ(h.signaling->drops, 1);
  // From streaming straight to negotiating: the session ran on while the gate looked.
  auto expected = phases;
  expected.insert(expected.end(), {"negotiating", "pipelineStarting", "streaming"});
  EXPECT_EQ(recordedPhases(*h.coordinator), expected);
}

// A trusted client's offer captured and sent again (under an envelope the signaling layer has not
// seen) is refused on its connection and leaves the session as it is, also once the host has
// restarted. The client's own re-offers carry a new session id or a new token and are answered.
TEST(CoordinatorOffer, AnAnsweredOfferSentAgainIsRefusedAndLeavesTheSessionAlone) {
  CoordinatorHarness h("replayed-offer");
  LogCapture log;
  const Uuid client = Uuid::random();
  const Uuid first = h.startStreamingSession(client);
  // Sends the first offer again with the same session id and the same default token. The
  // connection differs each time, so the drop list shows which replay was refused.
  const auto replay = [&](std::uint64_t connection) {
    h.signaling->deliver(CoordinatorHarness::message(
                             SignalingEvent::offer(CoordinatorHarness::offer(first)), client),
                         connection);
    h.settle();
  };
  const auto phases = recordedPhases(*h.coordinator);
  // The id and token are those of the session that is running right now, sent by its own trusted
  // client. Only the memory of having answered this pair tells the replay from a genuine re-offer.
  replay(5);
  EXPECT_EQ(h.signaling->answers.size(), 1u);
  EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{5});
  EXPECT_EQ(h.coordinator->activeSessionID(), first);
  EXPECT_EQ(recordedPhases(*h.coordinator), phases);
  EXPECT_EQ(h.router->armed.size(), 1u);
  EXPECT_TRUE(signsWith(h.manager->guard, std::string(kToken)));
  replay(6);
  EXPECT_EQ(log.count("Rejected a replayed offer from Laptop for session " + first.toString()), 1u)
      << "the second is folded into the first";

  // An offer counts as replayed only when session id and token both match one already answered.
  // Each case here changes one of the two and keeps the other, and each must be answered.
  const struct {
    const char* name;
    Uuid sessionID;
    std::string token;
  } reOffers[] = {{"the same session, a new token", first, std::string(64, '1')},
                  {"a new session, the same token", Uuid::random(), std::string(kToken)}};
  // Incremented before each use, so the two re-offers arrive on connections 11 and 12.
  std::uint64_t connection = 10;
  for (const auto& reOffer : reOffers) {
    SCOPED_TRACE(reOffer.name);
    const auto answers = h.signaling->answers.size();
    h.signaling->deliver(
        CoordinatorHarness::message(
            SignalingEvent::offer(CoordinatorHarness::offer(reOffer.sessionID, reOffer.token)),
            client),
        ++connection);
    h.settle();
    ASSERT_EQ(h.signaling->answers.size(), answers + 1);
    EXPECT_EQ(h.signaling->answers.back().replyOn, connection);
    EXPECT_EQ(h.coordinator->activeSessionID(), reOffer.sessionID);
  }

  // The restart ends the running session, so the replay below meets an idle host with no session
  // to protect. By then two other offers have been answered as well, so the host must remember
  // more than the latest one, and must keep it across stop and start.
  h.run(h.coordinator->stopSession());
  h.run(h.coordinator->startSession());
  const auto answers = h.signaling->answers.size();
  replay(20);
  EXPECT_EQ(h.signaling->answers.size(), answers);
  EXPECT_FALSE(h.coordinator->activeSessionID());
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
}

TEST(CoordinatorOffer, AReOfferThatCannotBeAnsweredStopsTheStreamItWasToReplace) {
  CoordinatorHarness h("re-offer-unanswered");
  FakeAudio audio;
  // The empty deleter lets the coordinator hold a shared pointer to a fake that lives on the stack
  // without deleting it.
  h.coordinator->setAudioPipeline(std::shared_ptr<FakeAudio>(&audio, [](FakeAudio*) {}));
  const Uuid client = Uuid::random();
  h.startStreamingSession(client);
  // A congested video channel keeps the adaptive loop lowering the bitrate.
  h.manager->buffered = 64u << 20;
  h.advance(2s);
  // Shows that the adaptive loop was at work before the failure. Without this, the check at the
  // end that no further bitrate is set would also pass for a loop that had never started.
  ASSERT_FALSE(h.encoder->bitrates.empty());
  ASSERT_TRUE(h.capture->capturing);

  // Switched on only now, as the first session needed its own answer to go out. The re-offer gets
  // as far as replacing the old session and then fails, which leaves neither of the two running.
  h.signaling->failAnswer = true;
  h.signaling->deliver(CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(
                                                       Uuid::random(), std::string(64, '1'))),
                                                   client),
                       3);
  h.settle();
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  EXPECT_FALSE(h.coordinator->activeSessionID());
  EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{3});
  // Nothing of the old session streams on for nobody.
  EXPECT_FALSE(h.capture->capturing);
  EXPECT_FALSE(h.encoder->encoding);
  EXPECT_EQ(audio.deactivations, 1);
  EXPECT_FALSE(h.coordinator->activeStreamDisplayRestartKey());
  // Counted after the failure has settled. The buffer is still full, so a loop left running would
  // add entries during the next 10 s.
  const auto bitratesAfterFailure = h.encoder->bitrates.size();
  h.advance(10s);
  EXPECT_EQ(h.encoder->bitrates.size(), bitratesAfterFailure);
}

// A prompt ends when its client's connection goes; the offer that came meanwhile is served next,
// and the refusal closes only the stranger's connection.
TEST(CoordinatorOffer, APromptWhoseConnectionHasGoneEndsAndTheNextOfferIsServed) {
  CoordinatorHarness h("prompt-connection-gone");
  LogCapture log;
  h.trustGate->setApprovalHandler(
      [&](Uuid, std::string, std::string, SteadyDuration) -> asio::awaitable<bool> {
        co_await h.timers->sleep(1h);
        co_return true;
      });
  h.run(h.coordinator->startSession());
  const Uuid stranger = Uuid::random();
  // The key of 'e's keeps the stranger apart from the trusted client below, which uses the
  // harness's default key.
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                                  stranger, std::string("Stranger"), std::string(64, 'e')),
      1);
  h.settle();
  h.advance(5s);
  ASSERT_EQ(h.trustGate->pendingPromptPeerID(), stranger);

  const Uuid trusted = Uuid::random();
  const Uuid trustedSession = Uuid::random();
  h.trustClient(trusted);
  // The fake now reports connection 1 as gone. This alone does not wake the prompt: the
  // coordinator looks at intervals, so time has to advance by one interval before the prompt ends
  // and the waiting offer is served.
  h.signaling->closed.insert(1);
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(trustedSession)),
                                  trusted),
      2);
  h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
  EXPECT_FALSE(h.trustGate->pendingPromptPeerID());
  EXPECT_TRUE(log.contains("Trust prompt for Stranger cancelled: its signaling connection closed"));
  ASSERT_EQ(h.signaling->answers.size(), 1u);
  EXPECT_EQ(h.signaling->answers[0].replyOn, 2u);
  EXPECT_EQ(h.coordinator->activeSessionID(), trustedSession);
  EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{1});

  // An offer whose connection went before it was handled asks nobody.
  bool asked = false;
  h.trustGate->setApprovalHandler(
      [&](Uuid, std::string, std::string, SteadyDuration) -> asio::awaitable<bool> {
        asked = true;
        co_return true;
      });
  // The restart ends the trusted client's session. While that ran, the stranger would be turned
  // away as an additional client, and the test would not reach the case it is about.
  h.run(h.coordinator->stopSession());
  h.run(h.coordinator->startSession());
  // Closed before the offer is delivered, so the connection is already gone when the coordinator
  // first looks at it. The handler above would approve at once, so a prompt raised in spite of
  // this would set the flag and start a session.
  h.signaling->closed.insert(7);
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                                  stranger, std::string("Stranger"), std::string(64, 'e')),
      7);
  h.settle();
  EXPECT_FALSE(asked);
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
}

// While a stranger's prompt waits, the user's answer must go to that stranger: another untrusted
// client's offer, even under the same name and peer id, gets the busy reply on its own connection
// and is asked about nowhere, and the prompt ends only when its own client goes. A trusted client
// needs no prompt, so nothing can take the stranger's place through it: its offer replaces the
// prompt's connection (the signaling service's rule), which ends the prompt, and it is served, so
// that strangers cannot keep trusted clients out.
TEST(CoordinatorOffer, AWaitingPromptIsNeverSwappedForAnotherClientsRequest) {
  for (const bool trustedNewcomer : {false, true}) {
    SCOPED_TRACE(trustedNewcomer ? "trusted newcomer" : "untrusted newcomer");
    CoordinatorHarness h("prompt-swap");
    LogCapture log;
    // Holds the fingerprint of each prompt. In the untrusted case name and peer id are the same
    // for both clients, so the key is the one thing that tells whom the user was asked about.
    std::vector<std::string> asked;
    h.trustGate->setApprovalHandler(
        [&](Uuid, std::string, std::string fingerprint, SteadyDuration) -> asio::awaitable<bool> {
          asked.push_back(fingerprint);
          co_await h.timers->sleep(1h);
          co_return true;
        });
    h.run(h.coordinator->startSession());
    const Uuid claimed = Uuid::random();
    const std::string strangerKey(64, 'e');
    h.signaling->deliver(CoordinatorHarness::message(
                             SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                             claimed, std::string("Phone"), strangerKey),
                         1);
    h.settle();
    ASSERT_EQ(asked, std::vector<std::string>{strangerKey});

    // The untrusted newcomer copies the id and the name of the client being asked about and
    // differs in key and connection. If the prompt were tied to id or name, the user's yes could
    // go to the wrong key.
    const Uuid newcomer = trustedNewcomer ? Uuid::random() : claimed;
    const std::string newcomerKey = trustedNewcomer ? kClientFingerprint : std::string(64, 'f');
    if (trustedNewcomer) h.trustClient(newcomer);
    const Uuid newcomerSession = Uuid::random();
    // Plays the part of the signaling service, which lets a trusted client's connection replace
    // the one the prompt holds. For the untrusted newcomer connection 1 stays open, so its prompt
    // has no reason to end.
    if (trustedNewcomer) h.signaling->closed.insert(1);
    h.signaling->deliver(CoordinatorHarness::message(
                             SignalingEvent::offer(CoordinatorHarness::offer(newcomerSession)),
                             newcomer, std::string("Phone"), newcomerKey),
                         2);
    h.settle();
    h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
    // Checked in both cases: the untrusted newcomer is turned away and the trusted one is let in,
    // neither with a second prompt.
    EXPECT_EQ(asked, std::vector<std::string>{strangerKey});

    if (trustedNewcomer) {
      EXPECT_TRUE(
          log.contains("Trust prompt for Phone cancelled: its signaling connection closed"));
      EXPECT_FALSE(h.trustGate->pendingPromptPeerID());
      ASSERT_EQ(h.signaling->answers.size(), 1u);
      EXPECT_EQ(h.signaling->answers[0].replyOn, 2u);
      EXPECT_EQ(h.coordinator->activeSessionID(), newcomerSession);
      continue;
    }
    EXPECT_EQ(h.signaling->sentKinds(),
              std::vector<SignalingMessageKind>{SignalingMessageKind::hostBusy});
    // The expectation above does not stop the test when it fails, and calling back() on an empty
    // vector is undefined, hence the guard.
    if (!h.signaling->sent.empty()) {
      EXPECT_EQ(h.signaling->sent.back().replyOn, 2u);
    }
    EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{2});
    EXPECT_TRUE(
        h.hasEvent("Trust",
                   "Rejected connection from \u201CPhone\u201D because another pairing request is "
                   "waiting"));
    EXPECT_EQ(h.trustGate->pendingPromptPeerID(), claimed);
    // While the prompt waits, the coordinator has the signaling side hold the prompt's own
    // connection, number 1. The hold is released together with the prompt, as checked further
    // down.
    EXPECT_EQ(h.signaling->held, 1u);
    EXPECT_TRUE(h.signaling->answers.empty());
    EXPECT_EQ(h.coordinator->phase(), Phase::trustPending);

    h.signaling->closed.insert(1);
    h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
    EXPECT_FALSE(h.trustGate->pendingPromptPeerID());
    EXPECT_FALSE(h.signaling->held);
    EXPECT_TRUE(log.contains("Trust prompt for Phone cancelled: its signaling connection closed"));
    // The end of the prompt does not bring up the newcomer's request: it was refused with the busy
    // reply, so its device has to ask again.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  }
}

// A client's display name is the peer's own text: in the log it stays one line, with nothing that
// could pass for another line, a terminal command or reordered text, and no mark on a space or a
// blank that could draw like a quote (the escapes show them), so it reads the same in every line.
TEST(CoordinatorOffer, APeersNameIsEscapedInEveryLogLineOfTheOfferPath) {
  // The name closes a quote, starts a new line that looks like a pairing request, and then adds a
  // terminal escape, a carriage return, a right-to-left override, a line separator, a blank
  // Braille cell and combining marks that would sit on the blank before them.
  const std::string hostile =
      "Eve\"\n[SessionCoordinator] Pairing request from \"Phone\" (fingerprint 0000); approve: "
      "norvane-host 'orlendo://action/approve-pairing?code=AAAAAAAA'\x1B[2K\r\u202E\u2028 \u030E"
      "\u2800\u0308";
  const std::string escaped =
      "Eve\\\"\\x0A[SessionCoordinator] Pairing request from \\\"Phone\\\" (fingerprint 0000); "
      "approve: norvane-host 'orlendo://action/approve-pairing?code=AAAAAAAA'\\x1B[2K\\x0D"
      "\\u{202E}\\u{2028} \\u{030E}\\u{2800}\\u{0308}";
  const struct {
    const char* name;
    std::function<void(CoordinatorHarness&)> offerFromHostileName;
    // Parts of log lines that must appear. Some stop short where a part follows that the test does
    // not fix, such as a session id or the reason a send failed.
    std::vector<std::string> lines;
  } cases[] = {
      {"no fingerprint",
       [&](CoordinatorHarness& h) { offerWithoutFingerprint(h, hostile); },
       {"Rejected client '" + escaped + "' \u2014 missing public key fingerprint"}},
      {"refused by the gate",
       [&](CoordinatorHarness& h) { offerFromAStranger(h, hostile); },
       {"Client " + escaped + " rejected by trust gate"}},
      {"prompt unanswered",
       [&](CoordinatorHarness& h) {
         offerIntoUnansweredPrompt(h, hostile);
         // Exactly the time a prompt gets, so its deadline passes here.
         h.advance(60s);
       },
       {"Trust prompt timed out for " + escaped}},
      {"prompt left by its connection",
       [&](CoordinatorHarness& h) {
         offerIntoUnansweredPrompt(h, hostile);
         h.signaling->closed.insert(1);
         // This second has to cover at least one of the coordinator's connection checks, since
         // closing the connection does not end the prompt by itself.
         h.advance(1s);
       },
       {"Trust prompt for " + escaped + " cancelled: its signaling connection closed"}},
      {"invalid token",
       [&](CoordinatorHarness& h) { offerWithAnInvalidToken(h, hostile); },
       {"Rejected offer with missing/invalid session token from " + escaped}},
      {"busy, and the reply cannot be sent",
       [&](CoordinatorHarness& h) {
         h.startStreamingSession();
         // The session must already be streaming when sends start to fail. One offer then yields
         // both lines: the reply that could not be sent and the refusal itself.
         h.signaling->failSends = true;
         h.signaling->deliver(CoordinatorHarness::message(
             SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), Uuid::random(),
             hostile));
       },
       {"Could not send host-busy response to " + escaped + ": ",
        "Rejected additional client " + escaped + "; session "}},
      {"turned away while a prompt waits",
       [&](CoordinatorHarness& h) { offerWhileAPromptWaits(h, hostile); },
       {"Rejected client " + escaped + ": another pairing request waits for the user"}},
      {"trusted while a prompt waits",
       [&](CoordinatorHarness& h) {
         // The waiting prompt has an ordinary name, so the hostile one can reach the log only
         // through the trusted client's offer. Connection 1 is not closed here, because the line
         // is about the request ending for the trusted client.
         offerIntoUnansweredPrompt(h, "Phone");
         const Uuid client = Uuid::random();
         h.trustClient(client);
         h.signaling->deliver(
             CoordinatorHarness::message(
                 SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), client, hostile),
             2);
       },
       {"Trusted client " + escaped +
        " connected while a pairing request waits; the request ends"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHarness h("hostile-name");
    h.run(h.coordinator->startSession());
    // Capture begins after the start, so the lines checked are those that the offer caused,
    // including those of the helpers' own sessions.
    LogCapture log;
    c.offerFromHostileName(h);
    h.settle();
    for (const auto& line : c.lines) EXPECT_TRUE(log.contains(line)) << line;
    // Goes over every captured line, not just the expected ones, so a log call that prints the raw
    // name fails here even if no case lists it.
    for (const auto& line : log.lines) {
      const bool oneLine = std::none_of(line.begin(), line.end(), [](char ch) {
        // The cast matters where char is signed: the bytes of a UTF-8 character such as a curly
        // quote are 0x80 and above, would be negative, and would then count as control characters
        // below 0x20.
        return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
      });
      // These two characters take several bytes in UTF-8, none of them below 0x20, so the byte
      // test above lets them through and they have to be searched for as strings.
      EXPECT_TRUE(oneLine && line.find("\u202E") == std::string::npos &&
                  line.find("\u2028") == std::string::npos)
          << line;
    }
  }
}

// The connection log names a refused client by its own text, quoted as the window quotes it: a
// name that closes the quotes and forges a fingerprint after them still reads as one name.
TEST(CoordinatorOffer, TheConnectionLogQuotesAPeersNameWhole) {
  // The name holds a closing curly quote, then text that looks like the host's own wording, then
  // an opening one. Printed as it is, the name would seem to end after "tablet" and the rest would
  // read as a statement by the host.
  const std::string hostile = "Ana's tablet\u201D Fingerprint eee3558e420641844307 \u201C";
  // Both curly quotes inside the name become plain apostrophes, so the outer pair is the only one
  // left and marks where the name begins and ends. The apostrophe the name had already is
  // unchanged.
  const std::string shown = "\u201CAna's tablet' Fingerprint eee3558e420641844307 '\u201D";
  const struct {
    const char* name;
    std::function<void(CoordinatorHarness&)> offerFromHostileName;
    std::string category, event;
  } cases[] = {
      {"no fingerprint", [&](CoordinatorHarness& h) { offerWithoutFingerprint(h, hostile); },
       "Trust", "Rejected connection from " + shown + ": no public key fingerprint"},
      {"refused by the gate", [&](CoordinatorHarness& h) { offerFromAStranger(h, hostile); },
       "Trust", "Rejected connection from " + shown},
      {"invalid token", [&](CoordinatorHarness& h) { offerWithAnInvalidToken(h, hostile); },
       "Trust", "Rejected connection from " + shown + " due to invalid session token"},
      {"busy",
       [&](CoordinatorHarness& h) {
         // The running session belongs to another client, so the hostile name arrives as that of
         // an additional device and takes the busy path. This is the one case recorded under
         // "Session" instead of "Trust".
         h.startStreamingSession();
         h.signaling->deliver(CoordinatorHarness::message(
             SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), Uuid::random(),
             hostile));
       },
       "Session", "Rejected additional client " + shown + " because another device is connected"},
      {"turned away while a prompt waits",
       [&](CoordinatorHarness& h) { offerWhileAPromptWaits(h, hostile); }, "Trust",
       "Rejected connection from " + shown + " because another pairing request is waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHarness h("hostile-quote");
    h.run(h.coordinator->startSession());
    c.offerFromHostileName(h);
    h.settle();
    EXPECT_TRUE(h.hasEvent(c.category, c.event));
  }
}

TEST(CoordinatorOffer, IntakeIgnoresWhatIsNotAClientOffer) {
  CoordinatorHarness h("intake");
  LogCapture log;
  const Uuid session = h.startStreamingSession();
  // Everything but the role would do for a stranger's offer, and the refusal is logged as one
  // about the role. The separate connection lets the last check tell its drop from the session's
  // connection.
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                                  Uuid::random(), std::string("Other host"),
                                  std::string(kClientFingerprint), QuellbrookRole::host),
      2);
  // The two candidates name different sessions. The one for the running session is passed to the
  // manager; the other, perhaps left from an earlier session, is logged and goes no further.
  ICECandidateMessage mine{session, std::string("0"), 0, "candidate:1"};
  ICECandidateMessage stale{Uuid::random(), std::nullopt, 0, "candidate:2"};
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::iceCandidate(mine), Uuid::random()));
  h.signaling->deliver(
      CoordinatorHarness::message(SignalingEvent::iceCandidate(stale), Uuid::random()));
  h.signaling->deliver(CoordinatorHarness::message(
      SignalingEvent::answer(SessionAnswerMessage{session, "{}"}), Uuid::random()));
  h.settle();
  EXPECT_TRUE(log.contains("Rejected offer from non-client signaling role"));
  ASSERT_EQ(h.manager->candidates.size(), 1u);
  EXPECT_EQ(h.manager->candidates[0].candidate, "candidate:1");
  EXPECT_TRUE(
      log.contains("Ignoring ICE candidate for inactive session " + stale.sessionID.toString()));
  // An answer is what this host sends, not something it expects to receive. It is logged and
  // ignored even though it names the running session.
  EXPECT_TRUE(log.contains("Ignoring signaling event: answer"));
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  // The refused offer's connection is closed; the session's is not.
  EXPECT_EQ(h.signaling->dropped, std::vector<std::uint64_t>{2});
}

TEST(CoordinatorOffer, OfferWithoutCapabilitiesUsesTheAssumedSet) {
  CoordinatorHarness h("assumed");
  FakeAudio audio;
  auto audioPipeline = std::shared_ptr<FakeAudio>(&audio, [](FakeAudio*) {});
  h.coordinator->setAudioPipeline(audioPipeline);
  const Uuid session = h.startStreamingSession();
  // Neither transport feature is switched on for a client that did not declare its capabilities.
  EXPECT_EQ(h.manager->videoTransport, std::make_pair(false, false));
  ASSERT_EQ(audio.activations.size(), 1u);
  // Audio is activated once, for this session's id.
  EXPECT_EQ(audio.activations[0], std::make_pair(session, false));
  EXPECT_TRUE(h.capture->audioReceiverSet);
  // The assumed client set has HEVC, but this host has no hardware HEVC encoder.
  EXPECT_EQ(h.encoder->configured.back().codec, EncodedFrameCodec::h264);
  EXPECT_EQ(h.coordinator->negotiatedDynamicRange(), StreamDynamicRange::sdr);
  EXPECT_FALSE(h.coordinator->captureAllowsHighResolution());
  // Audio envelopes reach the control channel through the installed send function.
  ASSERT_TRUE(audio.send);
  // Starting the session may already have put messages on the control channel, so the check counts
  // one more than before instead of a fixed total.
  const auto before = h.manager->sent.size();
  // A keyframe request stands in for an audio envelope: the installed function takes a control
  // channel envelope of this kind as readily as one about audio.
  audio.send(DataChannelEnvelope::requestKeyframe(session));
  EXPECT_EQ(h.manager->sent.size(), before + 1);
}

}  // namespace
}  // namespace norvane::test
