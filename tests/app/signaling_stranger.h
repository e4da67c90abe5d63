#pragma once

// A stranger on the host's signaling port, as anyone on the network can be: a P-256 key it made
// a moment ago, plain sockets from a loopback address of its choosing (a peer of its own for the
// host's per-address limit), offers and candidates it signs itself, and what the host does in
// reply. For the whole-host tests and the signaling benchmark.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "permissions/crypto_identity_service.h"
#include "shared_protocol/signaling/signaling_message.h"

namespace norvane::e2e {

// One connection of the stranger's.
class StrangerConnection {
 public:
  enum class Reply {
    busy,    // the host-busy message
    answer,  // an answer (a stranger never gets one)
    closed,  // the host closed the connection without a reply
    none,    // nothing within the limit
  };

  StrangerConnection(int fd, const CryptoIdentityService& identity, std::string name)
      : fd_(fd), identity_(identity), name_(std::move(name)) {}
  ~StrangerConnection() { ::close(fd_); }
  StrangerConnection(const StrangerConnection&) = delete;
  StrangerConnection& operator=(const StrangerConnection&) = delete;

  // A signed offer for a new session, sent as `role`; false when the host no longer takes bytes.
  bool sendOffer(QuellbrookRole role = QuellbrookRole::client) {
    return sendFrames({offerFrame(role)});
  }
  // A signed offer for a new session, framed, to send later or over a channel of the caller's
  // own (TLS over descriptor()).
  std::string offerFrame(QuellbrookRole role = QuellbrookRole::client) {
    sessionID_ = Uuid::random();
    SessionOfferMessage offer;
    offer.sessionID = sessionID_;
    offer.sdp = "{}";
    offer.sessionToken = std::string(64, '7');
    return signedFrame(SignalingEvent::offer(offer), sessionID_, role);
  }
  // `count` signed candidates for `sessionID`, framed, to send later in one write (signing
  // takes a while; the moment of sending may matter).
  std::string candidateFrames(int count, const Uuid& sessionID) const {
    std::string frames;
    for (int i = 0; i < count; ++i) {
      frames +=
          signedFrame(SignalingEvent::iceCandidate(ICECandidateMessage{
                          sessionID, "0", 0,
                          "candidate:" + std::to_string(i) + " 1 udp 1 192.0.2.1 9 typ host"}),
                      sessionID);
    }
    return frames;
  }
  bool sendBytes(const std::string& bytes) { return sendFrames({bytes}); }

  // What the host does next, within `limit`; a limit of 0 looks once at what has come.
  Reply awaitReply(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (bool looked = false;; looked = true) {
      if (const auto reply = takeReply(received_)) return *reply;
      if (closed_) return Reply::closed;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 && looked) return Reply::none;
      readSome(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(100)));
    }
  }
  // The first busy message or answer among the whole frames at the front of `received`, which
  // are taken out of it up to that one; none when no such frame has come yet.
  static std::optional<Reply> takeReply(std::string& received) {
    while (const auto body = takeFrame(received)) {
      try {
        const auto message = json::decodeText<VersionedSignalingMessage>(*body);
        if (message.envelope.event.get<HostBusyMessage>()) return Reply::busy;
        if (message.envelope.event.get<SessionAnswerMessage>()) return Reply::answer;
      } catch (const std::exception&) {
      }
    }
    return std::nullopt;
  }
  bool closedByHost() const { return closed_; }
  // The socket, for a channel of the caller's own over it; this object still closes it.
  int descriptor() const { return fd_; }
  // The session of the last offer sent.
  const Uuid& sessionID() const { return sessionID_; }

 private:
  std::string signedFrame(SignalingEvent event, const Uuid& sessionID,
                          QuellbrookRole role = QuellbrookRole::client) const {
    VersionedSignalingMessage m;
    m.minimumProtocolVersion = 1;
    m.envelope.id = Uuid::random();
    m.envelope.protocolVersion = 1;
    m.envelope.sentAt = Date::now();
    m.envelope.sessionID = sessionID;
    m.envelope.sender = SignalingPeer{peerID_, role, name_, identity_.fingerprint()};
    m.envelope.event = std::move(event);
    m.senderPublicKey = identity_.publicKeyData();
    m.signature = identity_.sign(m.unsignedPayloadData());
    const std::string body = json::encodeCompact(m);
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
    return frame + body;
  }
  bool sendFrames(const std::vector<std::string>& frames) {
    std::string bytes;
    for (const auto& f : frames) bytes += f;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  void readSome(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
  }
  static std::optional<std::string> takeFrame(std::string& received) {
    if (received.size() < 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(received.data());
    const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                               (std::size_t{b[2]} << 8) | std::size_t{b[3]};
    if (received.size() < 4 + length) return std::nullopt;
    std::string body = received.substr(4, length);
    received.erase(0, 4 + length);
    return body;
  }

  int fd_;
  const CryptoIdentityService& identity_;
  std::string name_;
  Uuid peerID_ = Uuid::random();
  Uuid sessionID_;
  std::string received_;
  bool closed_ = false;
};

class SignalingStranger {
 public:
  SignalingStranger(const std::filesystem::path& keyDirectory, std::string name)
      : identity_("stranger", keyDirectory), name_(std::move(name)) {
    identity_.publicKeyData();  // makes the key now, not on the first offer
  }

  std::string fingerprint() const { return identity_.fingerprint(); }

  // A connection to the host's port on loopback from `fromAddress` (127.x.y.z; ::1, or another
  // IPv6 address the network namespace lets a socket bind, for IPv6);
  // none when it could not connect (within `limit`, when one is given: a host that no longer
  // accepts leaves a connect waiting).
  std::unique_ptr<StrangerConnection> connect(
      const std::string& fromAddress, std::uint16_t port = 9471,
      std::chrono::milliseconds limit = std::chrono::milliseconds(0)) const {
    const bool v6 = fromAddress.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (limit.count() > 0) {
      // connect() keeps to the send time-out; cleared again below for the sends.
      const timeval wait{static_cast<time_t>(limit.count() / 1000),
                         static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    int bound = -1, connected = -1;
    if (v6) {
      sockaddr_in6 source{}, target{};
      source.sin6_family = target.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, fromAddress.c_str(), &source.sin6_addr);
      target.sin6_addr = in6addr_loopback;
      target.sin6_port = htons(port);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
      if (bound == 0)
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    } else {
      sockaddr_in source{}, target{};
      source.sin_family = target.sin_family = AF_INET;
      ::inet_pton(AF_INET, fromAddress.c_str(), &source.sin_addr);
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      target.sin_port = htons(port);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
      if (bound == 0)
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
    if (bound != 0 || connected != 0) {
      ::close(fd);
      return nullptr;
    }
    if (limit.count() > 0) {
      const timeval none{};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    }
    return std::make_unique<StrangerConnection>(fd, identity_, name_);
  }

 private:
  CryptoIdentityService identity_;
  std::string name_;
};

}  // namespace norvane::e2e
