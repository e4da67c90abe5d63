// A host manager and a client manager over 127.0.0.1: authenticated control envelopes, video with
// fragments and parity, backpressure, and who gets media before and after authentication.

#include <thread>

#include "loopback_support.h"
#include "transport/video_frame_fragment.h"

namespace norvane::loopback {
namespace {

// The channel's buffered amount once it stopped changing (the reader is stalled, so only the
// kernel's buffers still take a little).
std::uint64_t stableBufferedAmount(const WebRTCSessionManager& manager) {
  // Returns only after three equal readings in a row, 40 ms apart, so never sooner than 120 ms.
  // Any change sets the count back: readings 9, 9, 8, 8, 8, 8 give 1, 0, 1, 2, 3 and return 8.
  // There is no deadline, so call it only while the reader is stalled and nothing else sends.
  std::uint64_t last = manager.videoBufferedAmount();
  for (int unchanged = 0; unchanged < 3;) {
    std::this_thread::sleep_for(40ms);
    const std::uint64_t now = manager.videoBufferedAmount();
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
  }
  return last;
}

// Compares the whole text because the manager throws the same exception type for other refusals,
// such as waiting for a keyframe. Rewording the manager's message breaks this check.
bool isBackpressure(const std::exception& e) {
  return std::string(e.what()) == "Invalid state: Video channel backpressure limit reached";
}

// The 5 s limit applies to each message, not to the whole call. When one fails to come, the result
// is shorter than `count`, so callers have to check what they got.
std::vector<DataChannelEnvelope> receiveEnvelopes(EventStream<ReceivedDataMessage>& stream,
                                                  std::size_t count) {
  std::vector<DataChannelEnvelope> out;
  while (out.size() < count) {
    auto message = stream.nextBlocking(5s);
    if (!message) break;
    out.push_back(message->envelope);
  }
  return out;
}

// Four threads send through one host manager at once. The order of the texts is left open, since
// it depends on scheduling; what must hold is that counters arrive as 1, 2, 3 and so on without
// gap, repeat or swap, which requires numbering and queueing to happen as one step.
TEST(LoopbackTest, SignedEnvelopesArriveWithCounters1To_NInOrderFromConcurrentSenders) {
  LoopbackSession s;
  s.connectClient(s.negotiate(true, true));
  auto clientMessages = s.client->receiveDataMessages();
  s.authenticateClient();

  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads are already running;
    // everything else outlives the join below.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        SessionChatMessage chat;
        chat.text = std::to_string(t) + ":" + std::to_string(i);
        s.host->sendDataMessage(DataChannelEnvelope::chatMessage(chat));
        // Unsigned kinds interleave and take no counter.
        if (i % 10 == 0) s.host->sendDataMessage(DataChannelEnvelope::ping(PingMessage{}));
      }
    });
  }
  for (auto& t : senders) t.join();

  // 4 * 50 = 200 chats plus 200 / 10 = 20 pings, as each thread pings at i = 0, 10, 20, 30 and 40.
  const auto received = receiveEnvelopes(clientMessages, kThreads * kEach + kThreads * kEach / 10);
  std::uint64_t expected = 1;
  for (const auto& e : received) {
    // A ping must not advance `expected`, or the chat after it would seem to have a counter
    // missing.
    if (e.kind == DataChannelMessageKind::ping) {
      EXPECT_FALSE(e.authCounter);
      continue;
    }
    ASSERT_EQ(e.authCounter, expected);
    EXPECT_TRUE(e.hasValidAuthentication(LoopbackSession::kToken));
    EXPECT_FALSE(e.hasValidAuthentication(std::string(64, '0')));
    ++expected;
  }
  // The loop above would also pass on a short list, so the end value is checked too: 200 chats
  // leave `expected` at 201.
  EXPECT_EQ(expected, static_cast<std::uint64_t>(kThreads * kEach + 1));
}

// The client connects through a relay that swallows one fragment of frame 7 and one of frame 9.
// Parity is on for the first and off for the second, so the same loss has two different outcomes.
TEST(LoopbackTest, ADroppedFragmentIsRebuiltFromParity) {
  LoopbackSession s;
  const std::uint16_t hostPort = s.negotiate(true, true);
  FrameRelay relay(hostPort);
  std::atomic<int> dropped{0};
  relay.setFilter([&](std::uint8_t tag, const Bytes& payload) {
    // Returning true lets a packet through. Only fragment packets on the video tag are candidates,
    // and the size is tested first so that the two marker bytes and the header can be read.
    if (tag != 1 || payload.size() < VideoFrameFragment::headerSize || payload[0] != 'V' ||
        payload[1] != 'G')
      return true;
    const auto fragment = VideoFrameFragment::decodeView(payload);
    if ((fragment.sequenceNumber == 7 || fragment.sequenceNumber == 9) &&
        fragment.fragmentIndex == 1) {
      ++dropped;
      return false;
    }
    return true;
  });
  // The relay's port is used instead of the host's, and the filter is already set, so every byte
  // of this connection passes it.
  s.connectClient(relay.port());
  auto frames = s.client->receivedVideoFrames();
  s.authenticateClient();

  const auto keyframe = testFrame(600000, true, 7);
  s.host->sendVideoFrame(keyframe);
  auto got = frames.nextBlocking(5s);
  ASSERT_TRUE(got);
  // One drop proves that a fragment really went missing; the equality below therefore shows a
  // repaired frame and not an undisturbed transfer.
  EXPECT_EQ(dropped.load(), 1);
  EXPECT_EQ(**got, keyframe);

  // Without parity the same loss leaves the frame incomplete; the next frame still arrives.
  s.host->configureVideoTransport(true, false);
  s.host->sendVideoFrame(testFrame(600000, true, 9));
  const auto next = testFrame(1000, false, 10);
  s.host->sendVideoFrame(next);
  got = frames.nextBlocking(5s);
  ASSERT_TRUE(got);
  // Number 10 is the very next frame on the stream, so 9 was not delivered in part or late.
  EXPECT_EQ((*got)->sequenceNumber, 10u);
  EXPECT_EQ(dropped.load(), 2);
  // Frames 7 and 10 count as received; the incomplete 9 does not.
  EXPECT_EQ(s.client->streamDiagnostics().framesReceived, 2u);
}

// The test stalls the client, fills the host's channel past the limit, then checks three things: a
// delta frame is refused, a keyframe still goes, and exactly the accepted frames arrive after the
// stall.
TEST(LoopbackTest, AboveEightMiBWaitingDeltaFramesAreHeldBackButKeyframesGo) {
  LoopbackSession s;
  const std::uint16_t hostPort = s.negotiate(true, true);
  FrameRelay relay(hostPort);
  s.connectClient(relay.port());
  auto frames = s.client->receivedVideoFrames();
  s.authenticateClient();
  s.host->sendVideoFrame(testFrame(600000, true, 1));
  // The first keyframe has to arrive before the stall. Later delta frames can then be refused for
  // backpressure only, not for want of a keyframe.
  ASSERT_TRUE(frames.nextBlocking(5s));

  // The client stops reading: bytes pile up in the host's channel. Fill it quickly first, then
  // decide each frame against an amount that no longer moves.
  relay.pause();
  // Frame 1 was read above, so both this list and `received` start with it.
  std::vector<std::uint64_t> accepted{1};
  std::uint64_t seq = 2;
  // The 198 attempts offer about 119 MB, far more than the limit and the kernel's buffers take
  // together. On refusal `seq` keeps the refused number, which is not added to `accepted`.
  for (; seq < 200; ++seq) {
    try {
      s.host->sendVideoFrame(testFrame(600000, false, seq));
      accepted.push_back(seq);
    } catch (const WebRTCSessionError& e) {
      ASSERT_TRUE(isBackpressure(e)) << e.what();
      break;
    }
  }
  ASSERT_LT(seq, 200u) << "backpressure never engaged";
  bool refusedAboveLimit = false;
  // After the first refusal the kernel may still drain some bytes and bring the amount back under
  // the limit. Each round waits for a steady amount, then either tests the refusal or adds one
  // more large frame and tries again.
  for (int attempt = 0; attempt < 40 && !refusedAboveLimit; ++attempt) {
    const std::uint64_t waiting = stableBufferedAmount(*s.host);
    // Moves on before each send, so a refused number is not used again and would stand out in
    // `received`.
    ++seq;
    if (waiting > WebRTCSessionManager::videoBackpressureLimitBytes) {
      // A frame is accepted while the amount is at or below the limit, so the overshoot is at most
      // one frame: 600000 bytes plus headers and parity, under the 1000000 allowed here.
      EXPECT_LT(waiting, WebRTCSessionManager::videoBackpressureLimitBytes +
                             1000000);  // one frame over at most
      try {
        // The frame is small on purpose: the bytes already waiting decide, not the size of the new
        // frame.
        s.host->sendVideoFrame(testFrame(1000, false, seq));
        ADD_FAILURE() << "delta frame sent with " << waiting << " bytes waiting";
      } catch (const WebRTCSessionError& e) {
        EXPECT_TRUE(isBackpressure(e)) << e.what();
      }
      refusedAboveLimit = true;
    } else {
      // Stands outside any try block, so a refusal at or below the limit ends the test as a
      // failure.
      s.host->sendVideoFrame(testFrame(600000, false, seq));
      accepted.push_back(seq);
    }
  }
  ASSERT_TRUE(refusedAboveLimit);
  const std::uint64_t waiting = s.host->videoBufferedAmount();

  const auto keyframe = testFrame(600000, true, ++seq);
  s.host->sendVideoFrame(keyframe);
  accepted.push_back(seq);
  // The amount has to grow, which shows the keyframe was queued and not silently discarded.
  EXPECT_GT(s.host->videoBufferedAmount(), waiting);

  // Once the client reads again every accepted frame arrives in order, the refused ones never.
  relay.resume();
  std::vector<std::uint64_t> received{1};
  while (received.size() < accepted.size()) {
    auto frame = frames.nextBlocking(10s);
    ASSERT_TRUE(frame) << "after " << received.size() << " frames";
    received.push_back((*frame)->sequenceNumber);
  }
  // Comparing whole lists catches a lost frame, a swapped pair and a refused frame that went out
  // anyway.
  EXPECT_EQ(received, accepted);
  EXPECT_TRUE(waitUntil([&] { return s.host->videoBufferedAmount() == 0; }));
}

// The same calls are made before and after authentication, so promotion is the only thing that
// changes their outcome.
TEST(LoopbackTest, AnUnauthenticatedConnectionGetsNoMediaAndStartsWithAKeyframe) {
  LoopbackSession s;
  s.connectClient(s.negotiate(false, false));
  auto clientMessages = s.client->receiveDataMessages();
  auto frames = s.client->receivedVideoFrames();

  // Before authentication: no video, no audio, no signed envelopes, but control replies go out.
  try {
    s.host->sendVideoFrame(testFrame(1000, true, 1));
    ADD_FAILURE() << "video went to an unauthenticated connection";
  } catch (const WebRTCSessionError& e) {
    EXPECT_EQ(e.kind(), WebRTCSessionError::Kind::dataChannelUnavailable);
  }
  const AudioFrameMessage audio(1, 0.02, Bytes{1, 2, 3}, 48000, 2, "opus");
  EXPECT_THROW(s.host->sendDataMessage(DataChannelEnvelope::audioFrame(audio, s.sessionID)),
               WebRTCSessionError);
  // Nor any signed kind, which carries session data (chat here; clipboard, terminal, files alike).
  SessionChatMessage chat;
  chat.id = Uuid::random();
  chat.text = "private";
  EXPECT_THROW(s.host->sendDataMessage(DataChannelEnvelope::chatMessage(chat)), WebRTCSessionError);
  s.host->sendDataMessage(DataChannelEnvelope::hostStatus(HostStatusMessage{}));
  // The status being the first envelope also shows that the refused audio and chat left nothing
  // behind in the channel.
  auto first = receiveEnvelopes(clientMessages, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].kind, DataChannelMessageKind::hostStatus);

  s.authenticateClient();
  // Delta frames already in the pipeline wait for the keyframe forced on promotion.
  try {
    s.host->sendVideoFrame(testFrame(1000, false, 2));
    ADD_FAILURE() << "a delta frame preceded the first keyframe";
  } catch (const WebRTCSessionError& e) {
    EXPECT_STREQ(e.what(), "Invalid state: Video channel waiting for a keyframe");
  }
  s.host->sendVideoFrame(testFrame(1000, true, 3));
  s.host->sendVideoFrame(testFrame(1000, false, 4));
  s.host->sendDataMessage(DataChannelEnvelope::audioFrame(audio, s.sessionID));

  auto frame = frames.nextBlocking(5s);
  ASSERT_TRUE(frame);
  // Frame 3 comes first, so neither the refused keyframe 1 nor the refused delta frame 2 was kept
  // for later.
  EXPECT_EQ((*frame)->sequenceNumber, 3u);
  EXPECT_TRUE((*frame)->isKeyframe && (*frame)->parameterSets);
  frame = frames.nextBlocking(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)->sequenceNumber, 4u);
  // Audio travels with the data messages, not on the video stream, and follows the host status
  // directly.
  auto audioEnvelope = receiveEnvelopes(clientMessages, 1);
  ASSERT_EQ(audioEnvelope.size(), 1u);
  EXPECT_EQ(audioEnvelope[0].decodeAudioFrame(), audio);
}

TEST(LoopbackTest, ANewcomerCannotDisplaceTheAuthenticatedConnectionUntilItAuthenticates) {
  LoopbackSession s;
  const std::uint16_t port = s.negotiate(false, false);
  s.connectClient(port);
  auto frames = s.client->receivedVideoFrames();
  const std::uint64_t first = s.authenticateClient();
  s.host->sendVideoFrame(testFrame(1000, true, 1));
  ASSERT_TRUE(frames.nextBlocking(5s));

  // A second connection arrives and speaks before authenticating.
  RawPeer newcomer(port);
  newcomer.sendFrame(0, DataChannelEnvelope::ping(PingMessage{}).wireEncode());
  std::optional<ReceivedDataMessage> ping;
  // Other messages may be queued ahead of the ping and are skipped. A 5 s silence also ends the
  // loop, with `ping` empty, which the assertion below catches.
  while ((ping = s.hostMessages.nextBlocking(5s)) &&
         ping->envelope.kind != DataChannelMessageKind::ping) {
  }
  ASSERT_TRUE(ping);
  EXPECT_NE(ping->connectionGeneration, first);

  // A wrong token promotes nothing; the authenticated client keeps the media.
  newcomer.sendFrame(
      0, DataChannelEnvelope::controlAuth({s.sessionID, std::string(64, 'f')}).wireEncode());
  // This delta frame is accepted without a new keyframe, so the failed attempt did not restart the
  // client's video.
  s.host->sendVideoFrame(testFrame(1000, false, 2));
  auto frame = frames.nextBlocking(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)->sequenceNumber, 2u);
  EXPECT_FALSE(newcomer.readFrame(300ms)) << "the newcomer received bytes before authenticating";
  EXPECT_EQ(s.host->connectionState(), ConnectionState::connected);

  // With the right token the newcomer takes over and its first video frame is a keyframe.
  auto states = s.host->connectionStateUpdates();
  newcomer.sendFrame(
      0, DataChannelEnvelope::controlAuth({s.sessionID, LoopbackSession::kToken}).wireEncode());
  const std::uint64_t second = s.promoteOnValidAuth();
  EXPECT_NE(second, first);
  // The keyframe requirement belongs to the connection: the first client had its keyframe, yet the
  // newcomer starts again with its own.
  EXPECT_THROW(s.host->sendVideoFrame(testFrame(1000, false, 3)), WebRTCSessionError);
  s.host->sendVideoFrame(testFrame(1000, true, 4));
  std::optional<RawFrame> raw;
  while ((raw = newcomer.readFrame()) && raw->tag != 1) {
  }
  ASSERT_TRUE(raw);
  const auto decoded = VideoFrameData::wireDecode(raw->payload);
  EXPECT_EQ(decoded.sequenceNumber, 4u);
  EXPECT_TRUE(decoded.isKeyframe);

  // The replaced connection's end was not reported as a loss of the session.
  std::this_thread::sleep_for(100ms);
  // The pause gives a late report about the old connection time to arrive; the loop then empties
  // the queue without waiting.
  for (auto state = states.tryNext(); state; state = states.tryNext()) {
    EXPECT_EQ(*state, ConnectionState::connected);
  }
  EXPECT_EQ(s.host->connectionState(), ConnectionState::connected);
}

TEST(LoopbackTest, AStrangerBesideTheClientGetsOnlyItsPongsAndInheritsNothing) {
  LoopbackSession s;
  const std::uint16_t port = s.negotiate(true, true);
  s.connectClient(port);
  const std::uint64_t clientGeneration = s.authenticateClient();
  EXPECT_TRUE(s.host->isAuthenticatedConnection(clientGeneration));

  RawPeer stranger(port);
  stranger.sendFrame(0, DataChannelEnvelope::ping(PingMessage{}).wireEncode());
  std::optional<ReceivedDataMessage> ping;
  while ((ping = s.hostMessages.nextBlocking(5s)) &&
         ping->envelope.kind != DataChannelMessageKind::ping) {
  }
  ASSERT_TRUE(ping);
  EXPECT_FALSE(s.host->isAuthenticatedConnection(ping->connectionGeneration));

  // Its pong goes to it; what the host sends the client does not.
  s.host->sendReply(DataChannelEnvelope::pong(PongMessage{}), ping->connectionGeneration);
  // Sent after the pong, so if it were misdirected the stranger would read it within the 300 ms
  // below.
  s.host->sendDataMessage(DataChannelEnvelope::ping(PingMessage{}));
  auto reply = stranger.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(DataChannelEnvelope::wireDecode(std::span<const std::uint8_t>(reply->payload)).kind,
            DataChannelMessageKind::pong);
  EXPECT_FALSE(stranger.readFrame(300ms));

  // Video it sends is never reassembled or kept by the host.
  auto hostFrames = s.host->receivedVideoFrames();
  for (const auto& packet :
       testFrame(600000, true, 1).wirePackets(WebRTCSessionManager::maxVideoPacketBytes, true)) {
    stranger.sendFrame(1, packet);
  }
  // Serves as a marker: it follows the video packets on the same connection, so once the host
  // reports it, those packets have been read and the checks below need no sleep.
  stranger.sendFrame(0, DataChannelEnvelope::ping(PingMessage{}).wireEncode());
  while ((ping = s.hostMessages.nextBlocking(5s)) &&
         ping->envelope.kind != DataChannelMessageKind::ping) {
  }
  EXPECT_FALSE(hostFrames.tryNext());
  EXPECT_EQ(s.host->streamDiagnostics().framesReceived, 0u);

  // The client leaves: the session is lost, not handed to the stranger.
  auto states = s.host->connectionStateUpdates();
  // Taking this first entry off the queue leaves only later changes for the loop that looks for
  // `connected`.
  EXPECT_EQ(states.tryNext(), ConnectionState::connected);  // the state at subscription
  s.closeClient();
  ASSERT_TRUE(
      waitUntil([&] { return s.host->connectionState() == ConnectionState::disconnected; }));
  std::this_thread::sleep_for(200ms);
  for (auto state = states.tryNext(); state; state = states.tryNext()) {
    EXPECT_NE(*state, ConnectionState::connected) << "a candidate took over the session";
  }
  // The stranger is still connected, but without an authenticated connection even an unsigned ping
  // has nowhere to go.
  EXPECT_THROW(s.host->sendDataMessage(DataChannelEnvelope::ping(PingMessage{})),
               WebRTCSessionError);

  // Authenticating is what recovers it.
  stranger.sendFrame(
      0, DataChannelEnvelope::controlAuth({s.sessionID, LoopbackSession::kToken}).wireEncode());
  const std::uint64_t recovered = s.promoteOnValidAuth();
  EXPECT_TRUE(s.host->isAuthenticatedConnection(recovered));
  // Polled, because the state may change slightly after the promotion.
  EXPECT_TRUE(waitUntil([&] { return s.host->connectionState() == ConnectionState::connected; }));
}

TEST(LoopbackTest, ClosingAndPreparingAgainServesTheNextClient) {
  LoopbackSession s;
  s.connectClient(s.negotiate(true, true));
  s.authenticateClient();
  s.closeHost();
  EXPECT_EQ(s.host->connectionState(), ConnectionState::idle);
  // The client learns of the close over the network, hence the wait, whereas the host's own state
  // is checked at once.
  EXPECT_TRUE(waitUntil([&] { return s.client->connectionState() != ConnectionState::connected; }));

  // The next session on the same manager works from scratch.
  s.closeClient();
  // Negotiates again on the same managers and uses the newly returned port.
  s.connectClient(s.negotiate(true, true));
  auto frames = s.client->receivedVideoFrames();
  s.authenticateClient();
  s.host->sendVideoFrame(testFrame(600000, true, 1));
  auto frame = frames.nextBlocking(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)->sequenceNumber, 1u);
  // The first session sent no video, so the count is this one frame.
  EXPECT_EQ(s.host->streamDiagnostics().framesSent, 1u);
}

}  // namespace
}  // namespace norvane::loopback
