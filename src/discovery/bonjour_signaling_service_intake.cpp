// The intake of the signaling connections' frames: reading bounds per connection, decoding, the
// version, signature and replay checks, and the intake budget before a message is handed on.

#include "discovery/bonjour_signaling_service.h"

#include <algorithm>

#include "discovery/signaling_frame_reader.h"
#include "shared_protocol/signaling/signaling_message_intake.h"

namespace norvane {

namespace {

// Where the JSON parser gave up on `text`, if it did: a log line can point there without quoting
// the peer's text, as the parser's own messages do.
std::optional<std::size_t> syntaxErrorOffset(std::string_view text) {
  struct Finder : nlohmann::json_sax<json::Json> {
    std::optional<std::size_t> offset;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&,
                     const json::Json::exception&) override {
      offset = position;
      return false;
    }
  } finder;
  json::Json::sax_parse(text, &finder);
  return finder.offset;
}

FramedSessionOptions connectionOptions() {
  return {
      // Sends wait behind a peer that does not read; far past any signaling exchange, the
      // connection fails instead.
      .maxQueuedWriteBytes = 64 * 1024 * 1024,
      // One whole frame of the largest body.
      .readChunkBytes = SignalingFrameReader::kMaxBodyBytes + 4,
      .keepAlive = FramedSessionOptions::KeepAlive{ConnectionSecurity::kKeepAliveIdleSeconds,
                                                   ConnectionSecurity::kKeepAliveIntervalSeconds,
                                                   ConnectionSecurity::kKeepAliveProbeCount},
  };
}

}  // namespace

// What the reading of one connection keeps.
struct BonjourSignalingService::ConnectionReading {
  // Frames read so far, and whether one of them showed a trusted key (which lifts the bound).
  std::size_t framesRead = 0;
  bool trustedKeyShown = false;
  // Invalid headers and undecodable bodies in a row.
  int invalidInARow = 0;
  // Set when the connection is being closed for what it sent: the rest of what was read is
  // ignored.
  bool gaveUp = false;
  // The peer's address as the socket gave it (empty when it could not tell), and as the log shows
  // it; taken at the start: a closed socket no longer knows its peer.
  std::string address;
  std::string remoteAddress;
  std::weak_ptr<SignalingConnection> connection;
};

std::shared_ptr<SignalingConnection> BonjourSignalingService::makeConnection(
    SignalingStream stream, std::uint64_t connectionID) {
  auto reading = std::make_shared<ConnectionReading>();
  const std::weak_ptr<BonjourSignalingService> weakSelf = weak_from_this();
  SignalingConnection::Handlers handlers;
  handlers.onFrame = [weakSelf, reading](std::uint64_t id, SignalingFrame frame) {
    if (auto self = weakSelf.lock()) self->readFrame(*reading, id, std::move(frame));
  };
  handlers.onClosed = [weakSelf, reading](std::uint64_t id) {
    if (auto self = weakSelf.lock()) {
      self->connectionLog_.infoFrom(reading->address, "Signaling connection closed by peer");
      self->connectionEnded(id, std::nullopt);
    }
  };
  handlers.onFailed = [weakSelf, reading](std::uint64_t id, std::string error) {
    if (auto self = weakSelf.lock()) {
      if (!reading->gaveUp)
        self->connectionLog_.errorFrom(reading->address, "Signaling receive ended: %s",
                                       error.c_str());
      self->connectionEnded(id, std::move(error));
    }
  };
  auto connection = SignalingConnection::create(std::move(stream), connectionID,
                                                connectionOptions(), std::move(handlers));
  reading->connection = connection;
  reading->address = connection->remoteAddress();
  reading->remoteAddress = shownAddress(reading->address);
  return connection;
}

void BonjourSignalingService::readFrame(ConnectionReading& reading, std::uint64_t connectionID,
                                        SignalingFrame frame) {
  if (reading.gaveUp) return;
  const auto giveUp = [&](const char* why) {
    reading.gaveUp = true;
    if (auto connection = reading.connection.lock()) connection->end(why);
  };
  // Each frame costs a decode and a signature check: a stranger's connection gets a bounded
  // number of them.
  if (!reading.trustedKeyShown &&
      ++reading.framesRead > SignalingStrangerBudget::kFramesPerConnection) {
    peerLog_.errorFrom(reading.address,
                       "Closing signaling connection with %s after %zu frames without a trusted "
                       "key",
                       reading.remoteAddress.c_str(),
                       SignalingStrangerBudget::kFramesPerConnection);
    giveUp("Signaling connection closed after too many frames without a trusted key.");
    return;
  }
  auto verdict = stranger_budget::FrameVerdict::dropped;
  if (frame.body) {
    const auto outcome = processFrame(*frame.body, connectionID, reading.address);
    reading.invalidInARow = outcome.decoded ? 0 : reading.invalidInARow + 1;
    if (outcome.trustedKey) reading.trustedKeyShown = true;
    verdict = outcome.verdict;
  } else {
    peerLog_.errorFrom(reading.address, "Invalid signaling message length: %ld",
                       static_cast<long>(frame.length));
    ++reading.invalidInARow;
  }
  if (frameProcessed(connectionID, verdict)) {
    peerLog_.errorFrom(reading.address,
                       "Closing signaling connection with %s: its message was dropped before any "
                       "was accepted",
                       reading.remoteAddress.c_str());
    giveUp("Signaling connection closed: its message was dropped before any was accepted.");
    return;
  }
  // A peer that is out of step this long is not resynchronising.
  if (reading.invalidInARow < SignalingStrangerBudget::kInvalidFramesInARow) return;
  peerLog_.errorFrom(reading.address,
                     "Closing signaling connection with %s after %d invalid frames in a row",
                     reading.remoteAddress.c_str(), SignalingStrangerBudget::kInvalidFramesInARow);
  giveUp("Signaling connection closed after repeated invalid frames.");
}

BonjourSignalingService::FrameOutcome BonjourSignalingService::processFrame(
    const std::string& body, std::uint64_t connectionID, const std::string& remoteAddress) {
  const std::string& from = remoteAddress;
  auto decoded = decodeFrame(body, from);
  if (!decoded) return {false, false};
  VersionedSignalingMessage& message = *decoded;
  if (!passesChecks(message, from)) return {};
  const bool trusted = isTrustedSender(message.envelope.sender);
  switch (shouldAcceptMessage(message, trusted)) {
    case Acceptance::accepted:
      break;
    case Acceptance::replayedOrSkewed:
      peerLog_.errorFrom(from, "Rejected signaling message due to replay/timestamp validation");
      return {};
    case Acceptance::keyAtItsAllowance:
      peerLog_.errorFrom(from, "Rejected signaling message: its key had %zu accepted within %lld s",
                         senderAllowance_.limits().perKey,
                         static_cast<long long>(senderAllowance_.limits().window.count()));
      return {};
  }
  return admitToIntake(std::move(message), connectionID, remoteAddress, trusted);
}

std::optional<VersionedSignalingMessage> BonjourSignalingService::decodeFrame(
    const std::string& body, const std::string& from) {
  try {
    return coder_.decoder()->decode<VersionedSignalingMessage>(
        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  } catch (const json::DecodingError& e) {
    // The decoder's texts quote the peer's bytes; the log gets only where or what kind.
    if (const auto offset = syntaxErrorOffset(body)) {
      // The parser counts the end of input as one more byte read.
      peerLog_.errorFrom(
          from, "Failed to decode signaling message: not JSON (parsing stopped at byte %zu of %zu)",
          std::min(*offset, body.size()), body.size());
    } else {
      peerLog_.errorFrom(from, "Failed to decode signaling message: %s", json::toString(e.kind()));
    }
    return std::nullopt;
  }
}

bool BonjourSignalingService::passesChecks(VersionedSignalingMessage& message,
                                           const std::string& from) {
  const auto result =
      SignalingMessageIntake::check(message, options_.enforceSignedMessages, kProtocolVersion);
  if (result.fingerprintMismatch) {
    peerLog_.errorFrom(
        from, "Incoming signaling fingerprint mismatch; normalizing to key-derived fingerprint");
  }
  switch (result.outcome) {
    case SignalingMessageIntake::Outcome::unsupportedVersion:
      peerLog_.errorFrom(from, "Rejected message requiring protocol v%ld, we support v%ld",
                         static_cast<long>(message.minimumProtocolVersion),
                         static_cast<long>(kProtocolVersion));
      return false;
    case SignalingMessageIntake::Outcome::badSignature:
      peerLog_.errorFrom(from, "Rejected signaling message due to signature verification failure");
      return false;
    case SignalingMessageIntake::Outcome::accepted:
      break;
  }
  return true;
}

BonjourSignalingService::FrameOutcome BonjourSignalingService::admitToIntake(
    VersionedSignalingMessage message, std::uint64_t connectionID, const std::string& remoteAddress,
    bool trusted) {
  using stranger_budget::FrameVerdict;
  const std::string& from = remoteAddress;
  if (trusted) trustedKeyShown(connectionID);
  auto admission = intakeBudget_.admit(connectionID, trusted);
  if (!admission.ticket) {
    // The sender's own message goes; what others sent waits on.
    const std::string shown = shownAddress(remoteAddress);
    if (admission.refusal == SignalingIntakeBudget::Refusal::connectionFull) {
      peerLog_.errorFrom(from,
                         "Dropped a signaling message from %s: %zu of its messages wait to be "
                         "handled",
                         shown.c_str(), SignalingStrangerBudget::kWaitingPerConnection);
      return {true, trusted, FrameVerdict::dropped};
    }
    peerLog_.errorFrom(from,
                       "Dropped a signaling message from %s: %zu messages of untrusted senders "
                       "wait to be handled",
                       shown.c_str(), SignalingStrangerBudget::kWaitingInTotal);
    return {true, trusted, FrameVerdict::droppedForOthers};
  }
  // Before delivery, so that a reply to the offer finds its connection where it now belongs.
  if (message.envelope.kind() == SignalingMessageKind::offer)
    offerVerified(connectionID, message.envelope.sender, trusted);
  deliver(SignalingStreamItem{std::move(message), std::nullopt, connectionID, remoteAddress,
                              std::move(admission.ticket)});
  return {true, trusted, FrameVerdict::delivered};
}

bool BonjourSignalingService::isTrustedSender(const SignalingPeer& sender) const {
  return options_.isTrustedSender && options_.isTrustedSender(sender);
}

bool BonjourSignalingService::verifySignalingMessage(
    const VersionedSignalingMessage& message) const {
  return SignalingMessageIntake::verifySignalingMessage(message, options_.enforceSignedMessages);
}

BonjourSignalingService::Acceptance BonjourSignalingService::shouldAcceptMessage(
    const VersionedSignalingMessage& message, bool senderTrusted) {
  const auto& sender = message.envelope.sender;
  // Signed, the fingerprint is the carried key's (intake put it there); unsigned, the sender's id
  // is all there is to tell senders apart.
  const std::string senderKey = options_.enforceSignedMessages
                                    ? sender.publicKeyFingerprint.value_or("")
                                    : sender.id.toString();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (!senderTrusted && !senderAllowance_.allows(senderKey, now))
    return Acceptance::keyAtItsAllowance;
  if (replayGuard_.admit(senderKey, message.envelope.id, message.envelope.sentAt) !=
      SignalingReplayGuard::Verdict::accepted)
    return Acceptance::replayedOrSkewed;
  if (!senderTrusted) senderAllowance_.count(senderKey, now);
  return Acceptance::accepted;
}

void BonjourSignalingService::deliver(SignalingStreamItem item) {
  std::shared_ptr<Broadcaster<SignalingStreamItem>> stream;
  {
    std::lock_guard lock(mutex_);
    if (!stream_ || stream_->isFinished() || stream_->subscriberCount() == 0) {
      pendingMessages_.push_back(std::move(item));
      if (pendingMessages_.size() > kMaxPendingMessages)
        pendingMessages_.erase(pendingMessages_.begin());
      return;
    }
    stream = stream_;
  }
  stream->send(std::move(item));
}

}  // namespace norvane
