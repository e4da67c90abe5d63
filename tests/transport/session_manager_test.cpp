// Sessions, negotiation and published states of the peer session manager, over scripted
// connections.

#include "manager_test_support.h"

namespace norvane::manager_test {
namespace {

using SessionManagerTest = FakeManagerFixture;

// Constructing a manager must not ask the provider for a connection; the call count stays 0 until
// a session is prepared.
TEST_F(SessionManagerTest, FreshManagerIsIdleWithClosedChannels) {
  EXPECT_EQ(manager->connectionState(), ConnectionState::idle);
  EXPECT_EQ(manager->peerConnectionState(), PeerConnectionState::new_);
  EXPECT_EQ(manager->dataChannelState(), DataChannelState::closed);
  EXPECT_EQ(manager->mediaChannelReadiness(),
            (MediaChannelReadiness{DataChannelState::closed, false, false}));
  // A state subscription starts with the current value, so each untouched stream drains to exactly
  // one element. Later tests rely on this when their expected lists begin with the state at the
  // time of subscribing.
  auto states = manager->connectionStateUpdates();
  auto videoStates = manager->videoChannelStateUpdates();
  auto dataStates = manager->dataChannelStateUpdates();
  EXPECT_EQ(drain(states), std::vector{ConnectionState::idle});
  EXPECT_EQ(drain(videoStates), std::vector{DataChannelState::closed});
  EXPECT_EQ(drain(dataStates), std::vector{DataChannelState::closed});
  EXPECT_EQ(provider->calls, 0);
}

// The creation order is part of what is checked: index 0 must be the control channel and index 1
// the video channel. Preparing alone leaves the session connecting; only the connection's own
// report takes it to connected.
TEST_F(SessionManagerTest, HostPreparationOpensControlThenVideoAndPublishesConnecting) {
  LogCapture log;
  // Subscribed before the preparation, so the list starts with idle and shows the step to
  // connecting.
  auto states = manager->connectionStateUpdates();
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));

  EXPECT_EQ(provider->calls, 1);
  EXPECT_EQ(provider->lastConfiguration, WebRTCConfiguration::lanDefault);
  const auto& created = provider->last()->createdConfigurations;
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0], DataChannelConfiguration::controlChannel);
  EXPECT_EQ(created[1], DataChannelConfiguration::videoChannel);
  EXPECT_TRUE(control()->hasDelegate());
  EXPECT_TRUE(video()->hasDelegate());
  EXPECT_EQ(drain(states), (std::vector{ConnectionState::idle, ConnectionState::connecting}));
  EXPECT_EQ(manager->dataChannelState(), DataChannelState::connecting);
  EXPECT_EQ(log.count("Session prepared: " + sessionID.toString() + ", role: host"), 1u);

  // The connection coming up opens both channels.
  auto dataStates = manager->dataChannelStateUpdates();
  // These two subscriptions are made after the preparation, so they start at connecting, the state
  // of the channels just created, and not at closed.
  auto videoStates = manager->videoChannelStateUpdates();
  provider->last()->connect();
  EXPECT_EQ(manager->connectionState(), ConnectionState::connected);
  EXPECT_EQ(drain(dataStates), (std::vector{DataChannelState::connecting, DataChannelState::open}));
  EXPECT_EQ(drain(videoStates),
            (std::vector{DataChannelState::connecting, DataChannelState::open}));
  EXPECT_EQ(log.count("Data channel state: open"), 1u);
  EXPECT_EQ(log.count("Video data channel state: open"), 1u);
  EXPECT_TRUE(manager->mediaChannelReadiness().isDataChannelReady());
}

// A client creates no channels itself. It has nothing to send on until the remote end's channels
// arrive, and it takes them only from its current connection.
TEST_F(SessionManagerTest, ClientPreparationOpensNoChannelAndAdoptsRemoteOnes) {
  run(manager->prepareSession(sessionID, WebRTCSessionRole::client));
  EXPECT_TRUE(provider->last()->createdConfigurations.empty());
  EXPECT_EQ(manager->dataChannelState(), DataChannelState::closed);
  // With no control channel adopted yet, the send must throw rather than hold the message back for
  // later.
  EXPECT_THROW(manager->sendDataMessage(DataChannelEnvelope::requestKeyframe(sessionID)),
               WebRTCSessionError);

  auto dataStates = manager->dataChannelStateUpdates();
  auto videoStates = manager->videoChannelStateUpdates();
  auto control = std::make_shared<FakeDataChannel>("control");
  auto video = std::make_shared<FakeDataChannel>("video");
  // No delegate is attached yet, so the manager cannot hear this change; the open state reaches
  // its subscribers only once the channel is handed over.
  control->setState(DataChannelState::open);
  // Video is handed over before control, so the manager cannot go by order of arrival: the
  // keyframe request below must still end up on the channel labelled "control".
  provider->last()->openRemoteChannel(video);
  provider->last()->openRemoteChannel(control);
  EXPECT_TRUE(control->hasDelegate());
  EXPECT_TRUE(video->hasDelegate());
  EXPECT_EQ(drain(dataStates), (std::vector{DataChannelState::closed, DataChannelState::open}));
  EXPECT_EQ(drain(videoStates), (std::vector{DataChannelState::closed, DataChannelState::open}));
  manager->sendDataMessage(DataChannelEnvelope::requestKeyframe(sessionID));
  EXPECT_EQ(control->sent().size(), 1u);

  // A channel opened by a connection that is no longer current is not adopted.
  auto stale = provider->last();
  // The same session ID is used again, so the ID cannot tell the old connection from the new one;
  // only the connection itself can.
  run(manager->prepareSession(sessionID, WebRTCSessionRole::client));
  auto other = std::make_shared<FakeDataChannel>("video");
  stale->openRemoteChannel(other);
  EXPECT_FALSE(other->hasDelegate());
}

// The opposite of the client's case: a host made its own pair, so a remote channel is turned away
// even if it is open and bears the label of one of them.
TEST_F(SessionManagerTest, TheHostKeepsItsOwnChannelsWhenThePeerOpensOthers) {
  LogCapture log;
  prepareOpenHostSession();
  auto intruder = std::make_shared<FakeDataChannel>("video");
  intruder->setState(DataChannelState::open);
  provider->last()->openRemoteChannel(intruder);
  EXPECT_FALSE(intruder->hasDelegate());
  EXPECT_EQ(log.count("Ignoring data channel opened by the remote end: video"), 1u);
  // The frame carries no data and goes out as one packet, so a count of 1 on the host's own
  // channel and none on the other shows where it went.
  VideoFrameData frame;
  frame.isKeyframe = true;
  frame.width = frame.height = 16;
  manager->sendVideoFrame(frame);
  EXPECT_EQ(video()->sent().size(), 1u);
  EXPECT_TRUE(intruder->sent().empty());
}

// Preparing closes the live session first, but that close must spare the settings made for the
// session about to start. If it cleared them, the next client's messages would go out without its
// token.
TEST_F(SessionManagerTest, PreparingOverALiveSessionClosesItButKeepsTokenAndVideoOptions) {
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  auto first = provider->last();
  first->connect();

  // What the coordinator configures for the next client, just before preparing it.
  const std::string token(64, 'a');
  const Uuid second = Uuid::random();
  // Both calls come while the first session is still live, so the close inside the next
  // preparation runs after them.
  manager->configureVideoTransport(true, true);
  manager->configureControlChannelGuard(std::make_shared<ControlChannelGuard>(second, token));
  // Subscribed between the two sessions: the lists begin with the first one's connected and open
  // states.
  auto states = manager->connectionStateUpdates();
  auto dataStates = manager->dataChannelStateUpdates();
  run(manager->prepareSession(second, WebRTCSessionRole::host));

  // One close each: tearing down the connection and its channels must not close any of them twice.
  EXPECT_EQ(first->closeCount, 1);
  EXPECT_EQ(first->channel("control")->closeCount, 1);
  EXPECT_EQ(first->channel("video")->closeCount, 1);
  // Idle in between shows that the old session was fully closed before the new one began, not just
  // replaced.
  EXPECT_EQ(drain(states), (std::vector{ConnectionState::connected, ConnectionState::idle,
                                        ConnectionState::connecting}));
  // The new control channel is created in the connecting state, but the creation puts nothing on
  // this stream; its last entry is the old channel's closed.
  EXPECT_EQ(drain(dataStates), (std::vector{DataChannelState::open, DataChannelState::closed}));

  // The new connection has to come up before the send, as its channels are still connecting until
  // then.
  provider->last()->connect();
  manager->sendDataMessage(DataChannelEnvelope::requestKeyframe(second));
  auto sent =
      DataChannelEnvelope::wireDecode(std::span<const std::uint8_t>(control()->sent().at(0)));
  // The first message of the new session carries counter 1, and it verifies against the token
  // configured before the preparation.
  EXPECT_EQ(sent.authCounter, 1u);
  EXPECT_TRUE(sent.hasValidAuthentication(token));

  VideoFrameData frame;
  frame.isKeyframe = true;
  frame.width = frame.height = 16;
  // Large enough to need cutting. A frame without data fits one packet and would tell nothing
  // about whether the video options were kept.
  frame.data.assign(600000, 1);
  manager->sendVideoFrame(frame);
  EXPECT_EQ(video()->sent().size(), 4u);  // three fragments and the parity packet
}

// Each negotiation step is tried on a manager that never had a session. All four must fail in the
// same way, before any connection exists to act on.
TEST_F(SessionManagerTest, NegotiationNeedsAPreparedSession) {
  SessionOfferMessage offer;
  offer.sessionID = sessionID;
  for (auto op : std::vector<std::function<void()>>{
           [&] { run(manager->applyRemoteOffer(offer)); },
           [&] {
             run(manager->createOffer(sessionID, StreamQualityPreset::balanced, std::nullopt));
           },
           [&] {
             run(manager->applyRemoteAnswer(SessionAnswerMessage{sessionID, "x", {}, {}}));
           },
           [&] {
             run(manager->addRemoteCandidate(ICECandidateMessage{sessionID, {}, 0, "c"}));
           }}) {
    // Caught by hand because both the kind and the text are checked. The failure inside the try is
    // reached only if the operation returned, and an exception of another type would leave the
    // loop and fail the test.
    try {
      op();
      ADD_FAILURE() << "expected notPrepared";
    } catch (const WebRTCSessionError& e) {
      EXPECT_EQ(e.kind(), WebRTCSessionError::Kind::notPrepared);
      EXPECT_STREQ(e.what(), "Session not prepared.");
    }
  }
}

TEST_F(SessionManagerTest, AnswerCarriesTheOffersSessionAndDisplayAndNoToken) {
  LogCapture log;
  // Prepared under a random ID that differs from the offer's: the offer is still accepted, and the
  // answer takes its ID from the offer, not from the preparation.
  run(manager->prepareSession(Uuid::random(), WebRTCSessionRole::host));
  SessionOfferMessage offer;
  offer.sessionID = sessionID;
  offer.sdp = "client-descriptor";
  offer.requestedDisplayID = "42";
  // The offer brings a token, but the answer below must come back with that field absent.
  offer.sessionToken = std::string(64, 'b');
  const auto answer = run(manager->applyRemoteOffer(offer));

  EXPECT_EQ(answer.sessionID, sessionID);
  EXPECT_EQ(answer.sdp, "answer-sdp");
  EXPECT_EQ(answer.acceptedDisplayID, "42");
  EXPECT_FALSE(answer.sessionToken);
  auto connection = provider->last();
  // The client's text becomes the remote description and the answer just created becomes the local
  // one; the same answer text is what the caller gets to send.
  EXPECT_EQ(connection->remote,
            (SessionDescription{SessionDescription::SDPType::offer, "client-descriptor"}));
  EXPECT_EQ(connection->answerConstraints, MediaConstraints::defaultAnswer);
  EXPECT_EQ(connection->local,
            (SessionDescription{SessionDescription::SDPType::answer, "answer-sdp"}));
  EXPECT_EQ(log.count("Remote offer applied, answer created for session " + sessionID.toString()),
            1u);

  // Candidates of the session reach the connection; the offer side uses the offer preset.
  run(manager->addRemoteCandidate(ICECandidateMessage{sessionID, "0", 1, "candidate:1"}));
  // The session ID is dropped on the way down; the connection gets just the mid, the line index
  // and the candidate text.
  EXPECT_EQ(connection->candidates, (std::vector{ICECandidate{"0", 1, "candidate:1"}}));
  // The offer can be made on the session that has just answered. The display and quality preset
  // pass through unchanged, and the fields left as {} stay at their defaults.
  const auto madeOffer = run(manager->createOffer(sessionID, StreamQualityPreset::quality, "7"));
  EXPECT_EQ(connection->offerConstraints, MediaConstraints::defaultOffer);
  EXPECT_EQ(madeOffer, (SessionOfferMessage{
                           sessionID, "offer-sdp", "7", StreamQualityPreset::quality, {}, {}, {}}));

  // A failing description operation passes through and leaves the session prepared.
  connection->failAnswer = true;
  // The state is still connecting, not failed or idle: an error in making an answer is the
  // caller's to handle and does not count as a connection failure.
  EXPECT_THROW(run(manager->applyRemoteOffer(offer)), WebRTCSessionError);
  EXPECT_EQ(manager->connectionState(), ConnectionState::connecting);
}

// Maps the six connection states to the published ones. A connection that closes by itself is
// published as disconnected; idle is left to a manager without a session.
TEST_F(SessionManagerTest, PeerConnectionStatesMapToPublishedStatesAndStaleOnesAreIgnored) {
  LogCapture log;
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  auto connection = provider->last();
  struct Case {
    PeerConnectionState reported;
    ConnectionState published;
  };
  // One connection reports all of these in turn, so no state is final: closed right after failed
  // still moves the published state from failed to disconnected.
  for (const auto& c : {Case{PeerConnectionState::new_, ConnectionState::connecting},
                        Case{PeerConnectionState::connecting, ConnectionState::connecting},
                        Case{PeerConnectionState::connected, ConnectionState::connected},
                        Case{PeerConnectionState::disconnected, ConnectionState::disconnected},
                        Case{PeerConnectionState::failed, ConnectionState::failed},
                        Case{PeerConnectionState::closed, ConnectionState::disconnected}}) {
    connection->report(c.reported);
    EXPECT_EQ(manager->peerConnectionState(), c.reported);
    EXPECT_EQ(manager->connectionState(), c.published) << rawValue(c.reported);
  }

  // The old connection must still be able to report after its session is replaced. The log count
  // below proves that the late report arrived and was refused, so the quiet stream is not just a
  // lost report.
  connection->pinDelegate();
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  auto states = manager->connectionStateUpdates();
  connection->report(PeerConnectionState::connected);
  // Only the value given at subscribing is there; the old connection's connected must not make the
  // new session look up.
  EXPECT_EQ(drain(states), std::vector{ConnectionState::connecting});
  EXPECT_EQ(log.count("Ignoring stale peer-connection state: connected"), 1u);
}

// A second close is harmless but not silent: it publishes its states again, while the log line,
// which names the session, needs one that is still stored.
TEST_F(SessionManagerTest, ClosingTwicePublishesBothTimesAndLogsOnce) {
  LogCapture log;
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  provider->last()->connect();
  auto states = manager->connectionStateUpdates();
  auto dataStates = manager->dataChannelStateUpdates();
  auto videoStates = manager->videoChannelStateUpdates();
  // Throws away the values given at subscribing, so the lists below hold only what the two closes
  // publish.
  drain(states);
  drain(dataStates);
  drain(videoStates);

  run(manager->closeSession());
  run(manager->closeSession());
  // Idle appears twice because the stream does not filter out repeats; a subscriber must cope with
  // getting the same state again.
  EXPECT_EQ(drain(states), (std::vector{ConnectionState::idle, ConnectionState::idle}));
  EXPECT_EQ(drain(dataStates), (std::vector{DataChannelState::closed, DataChannelState::closed}));
  EXPECT_TRUE(drain(videoStates).empty());  // the old channels' closing reports are stale
  EXPECT_EQ(log.count("Session closed: " + sessionID.toString()), 1u);
  // The connection's last state stays closed and does not return to the new_ of a fresh manager,
  // although the session state does return to idle.
  EXPECT_EQ(manager->peerConnectionState(), PeerConnectionState::closed);
  EXPECT_THROW(run(manager->applyRemoteOffer(SessionOfferMessage{})), WebRTCSessionError);
}

// If the provider cannot make a connection, the preparation must leave nothing behind: the state
// stays idle and a later offer is refused as if no session had been prepared.
TEST_F(SessionManagerTest, ProviderFailureStoresNoSession) {
  provider->failure = "no sockets left";
  try {
    run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
    ADD_FAILURE() << "expected a failure";
  } catch (const WebRTCSessionError& e) {
    // The provider's own text is kept, placed after the fixed prefix of this error kind.
    EXPECT_EQ(e.kind(), WebRTCSessionError::Kind::peerConnectionFailed);
    EXPECT_STREQ(e.what(), "Peer connection failed: no sockets left");
  }
  EXPECT_EQ(manager->connectionState(), ConnectionState::idle);
  EXPECT_THROW(run(manager->applyRemoteOffer(SessionOfferMessage{})), WebRTCSessionError);
}

// Missing channels do not fail the preparation. The lack shows only on use: sends throw, while
// plain queries give the values of a closed, empty channel.
TEST_F(SessionManagerTest, ChannelsTheConnectionDoesNotCreateStayAbsent) {
  provider->refuseChannels = true;
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  // Closed, where a host whose channels were created would be connecting at this point.
  EXPECT_EQ(manager->dataChannelState(), DataChannelState::closed);
  try {
    manager->sendDataMessage(DataChannelEnvelope::requestKeyframe(sessionID));
    ADD_FAILURE();
  } catch (const WebRTCSessionError& e) {
    EXPECT_EQ(e.kind(), WebRTCSessionError::Kind::dataChannelUnavailable);
  }
  EXPECT_THROW(manager->sendVideoFrame(VideoFrameData{}), WebRTCSessionError);
  // With no video channel there is nothing queued, so the query answers 0 and does not throw as
  // the sends do.
  EXPECT_EQ(manager->videoBufferedAmount(), 0u);
}

// The manager adds the session ID to each bare candidate before passing it on, and drops
// candidates from a connection it has replaced.
TEST_F(SessionManagerTest, LocalCandidatesCarryTheSessionAndComeOnlyFromTheCurrentConnection) {
  // Subscribed before any session exists and kept across both. Unlike the state streams it starts
  // with no value: one reported candidate gives exactly one entry.
  auto candidates = manager->localICECandidates();
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  auto first = provider->last();
  first->reportCandidate(ICECandidate{"0", 0, "candidate:a"});
  auto got = drain(candidates);
  // Asserted, since the next line reads the first element.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (ICECandidateMessage{sessionID, "0", 0, "candidate:a"}));

  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  // The session ID is the same for both preparations, so a check of the ID alone would let this
  // candidate through.
  first->reportCandidate(ICECandidate{"0", 0, "candidate:b"});
  EXPECT_TRUE(drain(candidates).empty());
}

// Covers the three ways a subscription ends: it goes out of scope, it is cancelled, or the manager
// itself is released.
TEST_F(SessionManagerTest, EndedSubscribersLeaveAndReleaseEndsTheRest) {
  auto kept = manager->connectionStateUpdates();
  auto frames = manager->receivedVideoFrames();
  {
    auto gone = manager->connectionStateUpdates();
    // Two state streams are live here as well, but only the stream of video frames counts.
    EXPECT_EQ(manager->videoFrameSubscriberCount(), 1);
  }
  // Publishes after one subscriber has gone, which must neither trip over it nor keep the
  // remaining one from its value.
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  frames.cancel();
  // The cancel takes effect on the count at once, without waiting for another frame.
  EXPECT_EQ(manager->videoFrameSubscriberCount(), 0);

  // The remaining stream is drained only after the manager is gone: values already queued must
  // still be readable, and only then does the stream count as ended.
  manager.reset();
  EXPECT_EQ(drain(kept), (std::vector{ConnectionState::idle, ConnectionState::connecting}));
  EXPECT_TRUE(kept.isEnded());
}

// Three of the errors put the caller's detail after a fixed prefix; the other three are whole
// sentences and take no detail.
TEST(WebRTCSessionErrorTest, DescriptionsAreTheFixedTexts) {
  struct Case {
    WebRTCSessionError error;
    const char* text;
  };
  for (const auto& c :
       {Case{WebRTCSessionError::peerConnectionFailed("x"), "Peer connection failed: x"},
        Case{WebRTCSessionError::sdpCreationFailed("y"), "SDP creation failed: y"},
        Case{WebRTCSessionError::invalidState("z"), "Invalid state: z"},
        Case{WebRTCSessionError::notPrepared(), "Session not prepared."},
        Case{WebRTCSessionError::alreadyActive(), "A session is already active."},
        Case{WebRTCSessionError::dataChannelUnavailable(), "Data channel not available."}}) {
    EXPECT_EQ(c.error.errorDescription(), c.text);
  }
}

TEST(MediaChannelReadinessTest, SummaryAndRoleTexts) {
  // A closing channel still exists but is not ready; of the two states tried here only open
  // passes. The video and audio flags do not enter into that answer.
  const MediaChannelReadiness closing{DataChannelState::closing, false, false};
  EXPECT_EQ(closing.summaryText(), "DC: closing \u00B7 Video: none \u00B7 Audio: none");
  EXPECT_FALSE(closing.isDataChannelReady());
  const MediaChannelReadiness open{DataChannelState::open, true, false};
  EXPECT_EQ(open.summaryText(), "DC: open \u00B7 Video: attached \u00B7 Audio: none");
  EXPECT_TRUE(open.isVideoReady());
  // Different values may share a hash in principle; this pair is expected not to, which would
  // catch a hash that ignored the fields.
  EXPECT_NE(hashValue(closing), hashValue(open));

  EXPECT_EQ(json::encodeCompact(WebRTCSessionRole::client), "\"client\"");
  EXPECT_EQ(enumFromRawValue<WebRTCSessionRole>("host"), WebRTCSessionRole::host);
  // The lookup is case-sensitive: "Host" gives no value and is not taken as host.
  EXPECT_FALSE(enumFromRawValue<WebRTCSessionRole>("Host"));
}

}  // namespace
}  // namespace norvane::manager_test
