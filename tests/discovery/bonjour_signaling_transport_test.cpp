// Two signaling-to-peer bridges over real signaling services on loopback TCP: the messages the
// bridges build, signed by the services, pass the receiving service's signature, version and
// replay checks in both directions.

#include "discovery/bonjour_signaling_transport.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../host_app/session/session_manager_fake.h"
#include "permissions/crypto_identity_service.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Event = SignalingBridgeEvent;

// The kinds of the next `count` events, waiting for each (none when the bridge went quiet).
std::vector<std::size_t> nextKinds(Broadcaster<Event>::Subscription& events, std::size_t count) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    // A bridge that stays silent for ten seconds ends the loop early, so the caller compares a
    // list that is too short and fails instead of hanging.
    auto event = events.nextBlocking(10s);
    if (!event) break;
    out.push_back(event->value.index());
  }
  return out;
}

// Indexes into the SignalingBridgeEvent variant, matched against what nextKinds collects through
// index(). Reordering the alternatives there shifts these numbers without a compile error.
constexpr std::size_t kOfferReceived = 0, kAnswerSent = 1, kOfferSent = 2, kAnswerReceived = 3,
                      kCandidateExchanged = 6;

TEST(BonjourSignalingTransport, BridgesNegotiateThroughSignedSignaling) {
  const fs::path dir =
      fs::temp_directory_path() / ("norvane-signaling-bridge-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  asio::io_context io;
  // Keeps io.run() from returning while no handler is queued; otherwise the thread could end
  // before the first co_spawn below.
  auto work = asio::make_work_guard(io);
  std::thread thread([&] { io.run(); });

  auto hostIdentity = std::make_shared<CryptoIdentityService>("host", dir / "host");
  auto clientIdentity = std::make_shared<CryptoIdentityService>("client", dir / "client");
  auto hostService =
      BonjourSignalingService::create(io.get_executor(), {.identityService = hostIdentity});
  auto clientService =
      BonjourSignalingService::create(io.get_executor(), {.identityService = clientIdentity});
  const std::uint16_t port = hostService->startListening(0);
  // get() blocks the test's own thread while the coroutine runs on the io thread, and rethrows
  // here if connecting failed.
  asio::co_spawn(io, clientService->connect("127.0.0.1", port), asio::use_future).get();

  auto hostManager = std::make_shared<test::FakeSessionManager>();
  auto clientManager = std::make_shared<test::FakeSessionManager>();
  auto hostBridge = SignalingWebRTCBridge::create(
      hostManager, std::make_shared<BonjourSignalingTransport>(hostService), io.get_executor());
  auto clientBridge = SignalingWebRTCBridge::create(
      clientManager, std::make_shared<BonjourSignalingTransport>(clientService), io.get_executor());
  // Both subscriptions exist before start() and before the offer, so no event of the exchange can
  // come ahead of its subscriber.
  auto hostEvents = hostBridge->events();
  auto clientEvents = clientBridge->events();

  const Uuid session = Uuid::random();
  const SignalingPeer hostPeer{Uuid::random(), QuellbrookRole::host, "Studio", std::nullopt};
  const SignalingPeer clientPeer{Uuid::random(), QuellbrookRole::client, "Phone", std::nullopt};
  // Only the client names its counterpart; the host passes nullopt in that place. Both share one
  // session id and are started before the offer goes out.
  hostBridge->start(session, WebRTCSessionRole::host, hostPeer, std::nullopt);
  clientBridge->start(session, WebRTCSessionRole::client, clientPeer, hostPeer);

  asio::co_spawn(io, clientBridge->sendOffer(session, StreamQualityPreset::quality, "1"),
                 asio::use_future)
      .get();
  // Each bridge is read through its own subscription: the order is checked within a bridge, not
  // between the two.
  EXPECT_EQ(nextKinds(hostEvents, 2), (std::vector<std::size_t>{kOfferReceived, kAnswerSent}));
  EXPECT_EQ(nextKinds(clientEvents, 2), (std::vector<std::size_t>{kOfferSent, kAnswerReceived}));

  // The client's local candidate reaches the host's manager.
  clientManager->iceCandidates.send(ICECandidateMessage{session, "0", 0, "candidate:1 1 tcp"});
  // Waiting for this event comes before the read of hostManager->candidates, which the io thread
  // fills; reading at once would race with the delivery.
  EXPECT_EQ(nextKinds(hostEvents, 1), std::vector<std::size_t>{kCandidateExchanged});
  ASSERT_EQ(hostManager->candidates.size(), 1u);
  EXPECT_EQ(hostManager->candidates[0].candidate, "candidate:1 1 tcp");

  // The bridges and the connection are shut down while the io thread still runs, so handlers they
  // queue can still be served.
  hostBridge->stop();
  clientBridge->stop();
  clientService->disconnect();
  hostService->stopListening();
  hostBridge.reset();
  clientBridge.reset();
  hostService.reset();
  clientService.reset();
  work.reset();
  io.stop();
  // A std::thread destroyed while joinable terminates the process. The directory goes last, when
  // no handler can run any more.
  thread.join();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvane
