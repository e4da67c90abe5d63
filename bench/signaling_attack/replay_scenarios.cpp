// A trusted client's offer, as an observer of the plain-TCP signaling has it, sent again: after a
// stranger's flood of its own signed messages, and from a client whose clock runs ahead.

#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../tests/app/signaling_stranger.h"
#include "json/json.h"
#include "permissions/crypto_identity_service.h"
#include "scenarios.h"
#include "shared_protocol/signaling/signaling_message.h"
#include "signaling_relay.h"

namespace norvane::bench {

using namespace std::chrono_literals;
using Reply = e2e::StrangerConnection::Reply;

namespace {

// Where the loopback client keeps its key (its own tag, in its --identity-dir).
constexpr const char* kClientKeyTag = "com.quellbrook.client.p256";

std::string frameOf(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         body;
}

std::optional<VersionedSignalingMessage> decodeFrame(const std::string& frame) {
  try {
    return json::decodeText<VersionedSignalingMessage>(std::string_view(frame).substr(4));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Bytes the host has not read yet of the connection whose end here has local port `ours`; none
// when the host's end is gone.
std::optional<long> unreadByHost(std::uint16_t ours) {
  const auto portOf = [](const std::string& address) {
    return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
  };
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      if (portOf(local) == 9471 && portOf(remote) == ours)
        return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

std::uint16_t localPort(const e2e::StrangerConnection& connection) {
  sockaddr_storage at{};
  socklen_t length = sizeof at;
  ::getsockname(connection.descriptor(), reinterpret_cast<sockaddr*>(&at), &length);
  // The port sits at the same place in both families' addresses.
  return ntohs(reinterpret_cast<const sockaddr_in&>(at).sin_port);
}

// The trusted client's session through a relay that keeps its offer.
struct TrustedThroughRelay {
  std::unique_ptr<SignalingRelay> relay;
  std::unique_ptr<e2e::Process> client;
  std::chrono::steady_clock::time_point start;
  std::string offer;  // the first frame as the host got it
};

// Once it streams; none when it did not get as far as its first frame.
std::optional<TrustedThroughRelay> startTrusted(BenchHost& bench, const std::string& label,
                                                int seconds, SignalingRelay::Rewrite rewrite) {
  TrustedThroughRelay t;
  t.relay = std::make_unique<SignalingRelay>(9471, std::move(rewrite));
  t.start = std::chrono::steady_clock::now();
  t.client = bench.trustedClient(label, seconds, "127.0.0.1", t.relay->port());
  if (!t.client->waitForOutput("first frame:", 90s) || !t.relay->firstFrame()) {
    std::printf("the trusted session did not start:\n%s\n", t.client->output().c_str());
    return std::nullopt;
  }
  t.offer = *t.relay->firstFrame();
  const auto offer = decodeFrame(t.offer);
  std::printf(
      "trusted session streaming after %.1f s; its offer kept (%zu bytes, %s, session %s)\n",
      secondsSince(t.start), t.offer.size(),
      offer ? std::string(rawValue(offer->envelope.kind())).c_str() : "undecodable",
      offer && offer->envelope.sessionID ? offer->envelope.sessionID->toString().c_str() : "-");
  return t;
}

// Sends the kept offer on a connection of its own and reports what the replayer, the trusted
// client and the host saw.
void replayAndReport(BenchHost& bench, TrustedThroughRelay& trusted, const std::string& from) {
  const e2e::SignalingStranger replayer(bench.root() / "replayer", "Replayer");
  const std::size_t logBefore = bench.hostLog().size();
  const auto sentAt = std::chrono::steady_clock::now();
  auto connection = replayer.connect(from);
  const bool sent = connection && connection->sendBytes(trusted.offer);
  const Reply reply = sent ? connection->awaitReply(15s) : Reply::closed;
  const char* replyName = reply == Reply::answer   ? "an ANSWER"
                          : reply == Reply::busy   ? "a busy answer"
                          : reply == Reply::closed ? "its connection closed without a reply"
                                                   : "nothing within 15 s";
  std::printf("replay from %s %.1f s after the offer went: %s; the replayer got %s after %.2f s\n",
              from.c_str(),
              std::chrono::duration<double>(sentAt - trusted.relay->firstFrameSentAt()).count(),
              sent ? "sent" : "NOT sent", replyName, secondsSince(sentAt));
  std::this_thread::sleep_for(3s);
  const auto closedAt = trusted.relay->hostClosedAt();
  if (closedAt && *closedAt >= sentAt) {
    std::printf(
        "the host closed the trusted client's signaling connection %.2f s after the "
        "replay\n",
        std::chrono::duration<double>(*closedAt - sentAt).count());
  } else {
    std::printf("the trusted client's signaling connection %s\n",
                closedAt ? "had been closed by the host before the replay" : "stays open");
  }
  const TrustedRun run = bench.watch(*trusted.client, trusted.start, 120s);
  std::printf("trusted client: %s\n",
              !run.status ? "still running at the limit (stopped)"
              : *run.status == 0
                  ? "exit 0"
                  : ("exit " + std::to_string(*run.status) + " (" + run.failure + ")").c_str());
  std::printf("trusted client's output:\n%s", trusted.client->output().c_str());
  const std::string added = bench.hostLog().substr(logBefore);
  std::printf("host log from the replay on (%zu lines; up to 25 shown):\n",
              occurrences(added, "\n"));
  std::istringstream lines(added);
  int shown = 0;
  for (std::string line; shown < 25 && std::getline(lines, line); ++shown)
    std::printf("  %s\n", line.c_str());
}

}  // namespace

void replayAfterFlood(BenchHost& bench, const Options& options) {
  const auto strangers = bench.makeStrangers("replay-keys", options.keys, "Stranger");
  const int connections = std::max(1, options.replayConnections);
  // Connected and signed before the trusted client starts: they go the moment its offer is
  // kept, each sentAt well inside the host's clock allowance.
  std::vector<std::unique_ptr<e2e::StrangerConnection>> flood;
  std::vector<std::string> frames;
  for (int i = 0; i < connections; ++i) {
    auto connection = strangers[i % strangers.size()]->connect("127.0.11." + std::to_string(i + 1));
    if (!connection) continue;
    const int count =
        options.replayMessages / connections + (i < options.replayMessages % connections ? 1 : 0);
    frames.push_back(connection->candidateFrames(count, Uuid::random()));
    flood.push_back(std::move(connection));
  }
  auto trusted = startTrusted(bench, "replay", 30, {});
  if (!trusted) return;

  const auto floodStart = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  for (std::size_t i = 0; i < flood.size(); ++i) sent += flood[i]->sendBytes(frames[i]) ? 1 : 0;
  // The host has read them all when nothing waits in its sockets (or they are gone); the last
  // read's frames are being checked a moment longer.
  bool allRead = false;
  while (!allRead && secondsSince(floodStart) < 20) {
    allRead = true;
    for (const auto& connection : flood)
      allRead = allRead && unreadByHost(localPort(*connection)).value_or(0) == 0;
    if (!allRead) std::this_thread::sleep_for(20ms);
  }
  const double readAfter = secondsSince(floodStart);
  std::this_thread::sleep_for(500ms);
  std::size_t closed = 0;
  for (const auto& connection : flood) closed += connection->awaitReply(0ms) == Reply::closed;
  std::printf(
      "stranger: %d signed candidates with fresh ids on %zu connection(s) (%zu sent "
      "whole, %d key(s)); %s after %.2f s; %zu connection(s) closed by the host\n",
      options.replayMessages, flood.size(), sent, static_cast<int>(strangers.size()),
      allRead ? "all read by the host" : "NOT all read by the host", readAfter, closed);
  replayAndReport(bench, *trusted, "127.0.12.1");
}

void replayFromFastClock(BenchHost& bench, const Options& options) {
  const CryptoIdentityService clientKey(kClientKeyTag, bench.root() / "client");
  const int ahead = options.clockAheadSeconds;
  // The client's offer as a client whose clock runs `ahead` seconds fast sends it: its sentAt
  // later by that much, signed again with the client's own key.
  auto rewrite = [&clientKey, ahead](const std::string& frame) {
    auto message = decodeFrame(frame);
    if (!message) return frame;
    message->envelope.sentAt = message->envelope.sentAt.addingSeconds(ahead);
    message->signature = clientKey.sign(message->unsignedPayloadData());
    return frameOf(json::encodeCompact(*message));
  };
  auto trusted = startTrusted(bench, "clock", options.replayAfterSeconds + 20, rewrite);
  if (!trusted) return;
  std::printf("the offer went with a sentAt %d s ahead of the clock; replaying it %d s after\n",
              ahead, options.replayAfterSeconds);
  std::this_thread::sleep_until(trusted->relay->firstFrameSentAt() +
                                std::chrono::seconds(options.replayAfterSeconds));
  replayAndReport(bench, *trusted, "127.0.12.2");
}

}  // namespace norvane::bench
