// A new device's offer, as an observer of the plain-TCP signaling has it, sent again once the
// device has given up, after a flood of signed messages each from a key of its own: whether the
// host asks about the device a second time and whom it answers.

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "../../tests/app/signaling_stranger.h"
#include "../support/one_key_candidate.h"
#include "scenarios.h"

namespace norvane::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Reply = e2e::StrangerConnection::Reply;

namespace {

// As many frames as a connection may send before it shows a trusted key, each from a key of its
// own: 132 connections of them make 4,224 one-id keys.
constexpr int kFramesPerConnection = 32;
constexpr int kFillConnections = 132;
constexpr auto kFillLength = 4s;

std::string framed(const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)} +
         body;
}

}  // namespace

void replayNewDevice(BenchHost& bench, const Options& options) {
  const e2e::SignalingStranger device(bench.root() / "new-device", "Newcomer");
  const e2e::SignalingStranger carrier(bench.root() / "fill-carrier", "Filler");
  const e2e::SignalingStranger replayer(bench.root() / "replayer", "Replayer");
  const auto promptsFor = [&] {
    return occurrences(bench.hostLog(), "Pairing request from \"Newcomer\"");
  };
  const std::string refusedLine = "Rejected signaling message due to replay/timestamp validation";

  auto asking = device.connect("127.0.31.1");
  const std::string offer = asking ? asking->offerFrame() : "";
  const auto offeredAt = Clock::now();
  if (!asking || !asking->sendBytes(offer)) {
    std::printf("the new device could not offer\n");
    return;
  }
  while (promptsFor() == 0 && Clock::now() - offeredAt < 10s) std::this_thread::sleep_for(20ms);
  std::printf("new device offered (%zu bytes kept by the observer); %s after %.2f s\n",
              offer.size(), promptsFor() > 0 ? "asked about" : "NOT asked about",
              secondsSince(offeredAt));

  // Signed while the device waits, each within the host's clock allowance when it goes.
  std::vector<std::string> fill;
  for (int c = 0; c < kFillConnections; ++c) {
    std::string frames;
    for (int i = 0; i < kFramesPerConnection; ++i)
      frames += framed(oneKeyCandidate(c * kFramesPerConnection + i));
    fill.push_back(std::move(frames));
  }
  const std::size_t refusedBefore = occurrences(bench.hostLog(), refusedLine);
  const auto fillStart = Clock::now();
  int sent = 0, failed = 0;
  for (int c = 0; c < kFillConnections; ++c) {
    std::this_thread::sleep_until(fillStart + kFillLength * c / kFillConnections);
    // Each from an address of its own, closed once sent: the host reads what came before.
    auto connection = carrier.connect("127.0.32." + std::to_string(1 + c), 9471, 2000ms);
    if (connection && connection->sendBytes(fill[static_cast<std::size_t>(c)])) {
      sent += kFramesPerConnection;
    } else {
      ++failed;
    }
  }
  std::printf(
      "fill: %d signed candidates, each from a key of its own, on %d connections in "
      "%.1f s (%d connections failed), from %.1f s after the offer\n",
      sent, kFillConnections - failed, secondsSince(fillStart), failed,
      std::chrono::duration<double>(fillStart - offeredAt).count());

  // The device gives up: at once, or when its own wait for an answer ends.
  std::this_thread::sleep_until(offeredAt + std::chrono::seconds(options.giveUpAfterSeconds));
  asking.reset();
  std::printf("the device gave up %.1f s after its offer\n", secondsSince(offeredAt));
  std::this_thread::sleep_for(1s);
  const std::size_t promptsBefore = promptsFor();

  auto replay = replayer.connect("127.0.12.3");
  const auto replayedAt = Clock::now();
  const bool replaySent = replay && replay->sendBytes(offer);
  const Reply reply = replaySent ? replay->awaitReply(10s) : Reply::closed;
  std::this_thread::sleep_for(1s);
  const char* replyName = reply == Reply::answer   ? "an ANSWER"
                          : reply == Reply::busy   ? "a busy answer"
                          : reply == Reply::closed ? "its connection closed without a reply"
                                                   : "nothing within 10 s";
  const std::size_t promptsAfter = promptsFor();
  std::printf("replay from 127.0.12.3 %.1f s after the offer: %s; the replayer got %s\n",
              std::chrono::duration<double>(replayedAt - offeredAt).count(),
              replaySent ? "sent" : "NOT sent", replyName);
  std::printf(
      "prompts for the device: %zu before the replay, %zu after: %s\n", promptsBefore, promptsAfter,
      promptsAfter > promptsBefore ? "the host ASKED AGAIN for the replay" : "no second prompt");
  std::printf("\"%s\" lines since the fill began: %zu\n", refusedLine.c_str(),
              occurrences(bench.hostLog(), refusedLine) - refusedBefore);
  std::printf("host log, commonest lines:\n%s", commonLines(bench.hostLog(), 8).c_str());
}

}  // namespace norvane::bench
