// Sending and receiving control envelopes through the peer session manager.

#include <thread>

#include "manager_test_support.h"
#include "transport/control_channel_authentication.h"

namespace norvane::manager_test {
namespace {

// Runs each test on a host session whose control channel is already open. Tests send through the
// manager and read back the raw bytes the fake channel recorded, or push bytes in as if a peer had
// sent them.
class ControlChannelTest : public FakeManagerFixture {
 protected:
  void SetUp() override { prepareOpenHostSession(); }

  // Decodes what the channel holds since the last clearSent. Bytes that are not a valid envelope
  // throw here and fail the test.
  std::vector<DataChannelEnvelope> sentEnvelopes() const {
    std::vector<DataChannelEnvelope> out;
    for (const auto& bytes : control()->sent())
      out.push_back(DataChannelEnvelope::wireDecode(std::span<const std::uint8_t>(bytes)));
    return out;
  }

  // 64 hex digits, so a 32-byte key.
  const std::string token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
};

// Chat is one of the signed kinds, so a missing signature on it is caused by the setup and not by
// the kind.
DataChannelEnvelope chat() {
  return DataChannelEnvelope::chatMessage(SessionChatMessage{});
}

TEST_F(ControlChannelTest, WithoutATokenNothingIsSigned) {
  manager->sendDataMessage(chat());
  const auto sent = sentEnvelopes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].authCounter);
  EXPECT_FALSE(sent[0].authNonce);
  EXPECT_FALSE(sent[0].authTag);
  // The bytes on the channel are exactly the envelope's own wire form.
  EXPECT_EQ(control()->sent()[0], sent[0].wireEncode());
}

// Sends two signed kinds with two unsigned ones between them: the counters read 1, none, none, 2,
// so an unsigned message must not use up a number.
TEST_F(ControlChannelTest, SignedKindsTakeRisingCountersOthersTakeNone) {
  manager->configureControlChannelGuard(std::make_shared<ControlChannelGuard>(sessionID, token));
  InputCommandMessage input;
  input.sessionID = sessionID;
  run(manager->sendInputCommand(input));
  manager->sendDataMessage(DataChannelEnvelope::ping(PingMessage{}));
  manager->sendDataMessage(DataChannelEnvelope::audioFrame(
      AudioFrameMessage(1, 0.5, Bytes{1, 2}, 48000, 2, "opus"), sessionID));
  run(manager->sendInputCommand(input));

  auto sent = sentEnvelopes();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].kind, DataChannelMessageKind::inputCommand);
  EXPECT_EQ(sent[0].sessionID, sessionID);
  EXPECT_EQ(sent[0].decodeInputCommand(), input);
  EXPECT_EQ(sent[0].authCounter, 1u);
  EXPECT_FALSE(sent[1].authCounter);
  EXPECT_FALSE(sent[2].authCounter);
  EXPECT_EQ(sent[3].authCounter, 2u);
  // Only the first and the last envelope carry a tag to verify.
  for (std::size_t i : {0u, 3u}) EXPECT_TRUE(sent[i].hasValidAuthentication(token));

  // A new guard counts from 1 again.
  manager->configureControlChannelGuard(std::make_shared<ControlChannelGuard>(sessionID, token));
  // The counter belongs to the guard and not to the manager, so replacing the guard restarts the
  // numbering at 1.
  manager->sendDataMessage(DataChannelEnvelope::requestKeyframe(sessionID));
  EXPECT_EQ(sentEnvelopes().back().authCounter, 1u);

  // Every kind of the signed set is signed, and only those.
  control()->clearSent();
  for (auto kind : allCases<DataChannelMessageKind>()) {
    DataChannelEnvelope e = chat();
    // Only the label changes and the payload stays a chat record, so the choice to sign rests on
    // the kind alone.
    e.kind = kind;
    manager->sendDataMessage(e);
  }
  sent = sentEnvelopes();
  std::uint32_t mask = 0;
  for (const auto& e : sent) {
    // One bit per kind, placed by its ordinal; the 24 kinds fit in 32 bits.
    if (e.authCounter) mask |= 1u << ordinal(e.kind);
  }
  // Bit 1 is inputCommand, bit 7 displaySwitch and bit 9 chatMessage, while bits 0, 2 and 3
  // (controlAuth, ping, pong) stay clear. Fourteen bits are set in all. Reordering the enum
  // changes this number.
  EXPECT_EQ(mask, 0xDEF682u);
}

TEST_F(ControlChannelTest, ATokenThatDoesNotParseFailsSignedKindsOnly) {
  // The guard is present but has no usable key. A signed kind must then fail loudly and not go out
  // unsigned, as it does when no guard is configured.
  manager->configureControlChannelGuard(
      std::make_shared<ControlChannelGuard>(sessionID, "not hex at all"));
  try {
    manager->sendDataMessage(DataChannelEnvelope::displaySwitch(DisplaySwitchRequestMessage{}));
    ADD_FAILURE() << "expected invalidState";
  } catch (const WebRTCSessionError& e) {
    EXPECT_EQ(e.kind(), WebRTCSessionError::Kind::invalidState);
    EXPECT_STREQ(e.what(), "Invalid state: Failed to authenticate control envelope");
  }
  manager->sendDataMessage(DataChannelEnvelope::hostStatus(HostStatusMessage{}));
  const auto sent = sentEnvelopes();
  // One envelope and not two: the failed send put nothing on the channel.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, DataChannelMessageKind::hostStatus);
  EXPECT_FALSE(sent[0].authTag);
}

TEST_F(ControlChannelTest, SendingNeedsAnOpenChannelThatTakesTheBytes) {
  control()->setState(DataChannelState::connecting);
  EXPECT_THROW(manager->sendDataMessage(chat()), WebRTCSessionError);
  control()->setState(DataChannelState::open);
  // The channel now reports open but takes no bytes, so the error has to come from the failed send
  // and not from the state check.
  control()->acceptSends(0);
  try {
    manager->sendDataMessage(chat());
    ADD_FAILURE();
  } catch (const WebRTCSessionError& e) {
    EXPECT_EQ(e.errorDescription(), "Data channel not available.");
  }
}

// Concurrent senders: counters are taken, signed and queued under one lock, so the channel sees
// them in rising order.
TEST_F(ControlChannelTest, ConcurrentSignedSendsReachTheChannelInCounterOrder) {
  manager->configureControlChannelGuard(std::make_shared<ControlChannelGuard>(sessionID, token));
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        manager->sendDataMessage(DataChannelEnvelope::requestKeyframe(sessionID));
    });
  }
  // Join before reading, or the list could still be growing.
  for (auto& t : threads) t.join();
  const auto sent = sentEnvelopes();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kThreads * kEach));
  // Stricter than counting distinct values: position matters, so index 0 must hold counter 1 and
  // index 799 counter 800. If the lock were released between numbering and queuing, two neighbours
  // could swap.
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i].authCounter, i + 1);
}

// A valid ping envelope padded with JSON whitespace to exactly `size` bytes.
Bytes envelopeOfSize(std::size_t size) {
  Bytes bytes = DataChannelEnvelope::ping(PingMessage{}).wireEncode();
  // The spaces go right after the opening brace, where JSON allows them. `size` must be at least
  // the bare envelope's length, since the unsigned subtraction would wrap otherwise.
  bytes.insert(bytes.begin() + 1, size - bytes.size(), ' ');
  return bytes;
}

TEST_F(ControlChannelTest, ReceivedPayloadsAreSizeCheckedDecodedAndFannedOut) {
  LogCapture log;
  // Both subscribe before anything arrives, so each should see the same sequence.
  auto first = manager->receiveDataMessages();
  auto second = manager->receiveDataMessages();

  // The receive limit is 131072 bytes, inclusive, well below the 1048576 that wireDecode itself
  // allows. The second argument to receive comes back as the connection generation.
  const Bytes limit = envelopeOfSize(131072);
  ASSERT_EQ(limit.size(), 131072u);
  control()->receive(limit, 7);
  Bytes over = envelopeOfSize(131073);
  ASSERT_EQ(over.size(), 131073u);
  control()->receive(over, 7);
  EXPECT_EQ(log.count("Dropped oversized data-channel message: 131073 bytes"), 1u);

  control()->receive(Bytes{'n', 'o', 'p', 'e'}, 7);
  EXPECT_EQ(log.countStarting("Failed to decode data channel message: "), 1u);

  // A signed kind without authentication still reaches the subscribers; the router judges it.
  const auto unsigned_ = DataChannelEnvelope::requestKeyframe(sessionID);
  control()->receive(unsigned_.wireEncode(), 9);

  for (auto* stream : {&first, &second}) {
    auto got = drain(*stream);
    // Four payloads went in; the oversized one and the undecodable one were dropped without ending
    // the streams.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].envelope.kind, DataChannelMessageKind::ping);
    EXPECT_EQ(got[0].connectionGeneration, 7u);
    EXPECT_EQ(got[1].envelope, unsigned_);
    EXPECT_EQ(got[1].connectionGeneration, 9u);
  }

  // A subscriber that ended gets nothing more; a replaced channel's payload is dropped.
  second.cancel();
  // Holds on to the channel that prepareSession is about to replace, so that a late payload can be
  // delivered through it.
  auto old = control();
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  old->receive(unsigned_.wireEncode(), 1);
  EXPECT_TRUE(drain(first).empty());
  EXPECT_TRUE(drain(second).empty());
}

TEST_F(ControlChannelTest, APeersUndecodableMessagesAreLoggedOncePerConnectionWithoutTheirText) {
  LogCapture log;
  const std::string marker = "SECRET-MARKER";
  const Bytes notJSON(marker.begin(), marker.end());
  // Valid JSON whose kind is an object, so it fails by type and not by syntax. The marker sits
  // where an error message quoting the offending value would show it.
  const std::string wrongType = R"({"kind":{"_0":")" + marker + R"("},"payload":"","timestamp":0})";
  for (int i = 0; i < 500; ++i) {
    control()->receive(notJSON, 7);
    control()->receive(Bytes(wrongType.begin(), wrongType.end()), 7);
    control()->receive(notJSON, 8);  // another connection has its own count
  }
  // Two lines for 1,500 failures, one per connection. The wrong-type messages get no line of their
  // own; they count as repeats of the first.
  EXPECT_EQ(log.count("Failed to decode data channel message: dataCorrupted at <root>"), 2u);
  EXPECT_LE(log.lines().size(), 4u);

  control()->endConnection(7);
  // Connection 7 received 500 + 500 bad messages; the first was logged at once, which leaves 999.
  // Connection 8 received 500, hence 499 in its summary below.
  EXPECT_EQ(log.count("\"Failed to decode data channel message: dataCorrupted at <root>\" repeated "
                      "999 more times "
                      "(connection 7 ended)"),
            1u);
  // The other connection's summary comes with its own end, or when the session closes.
  run(manager->closeSession());
  EXPECT_EQ(log.count("\"Failed to decode data channel message: dataCorrupted at <root>\" repeated "
                      "499 more times "
                      "(connection 8 ended)"),
            1u);
  for (const auto& line : log.lines())
    EXPECT_EQ(line.message.find(marker), std::string::npos) << line.message;
}

TEST_F(ControlChannelTest, ChannelStateReportsArePublishedFromTheCurrentChannelOnly) {
  LogCapture log;
  auto states = manager->dataChannelStateUpdates();
  control()->setState(DataChannelState::closing);
  // Open comes first although the channel opened before this subscription, so a new subscriber is
  // told the current state at once.
  EXPECT_EQ(drain(states), (std::vector{DataChannelState::open, DataChannelState::closing}));
  EXPECT_EQ(log.count("Data channel state: closing"), 1u);
  auto old = control();
  run(manager->closeSession());
  // Throws away what closing published, so that anything found afterwards could only come from the
  // old channel.
  drain(states);
  old->setState(DataChannelState::open);
  EXPECT_TRUE(drain(states).empty());
  EXPECT_EQ(manager->dataChannelState(), DataChannelState::closed);
}

}  // namespace
}  // namespace norvane::manager_test
