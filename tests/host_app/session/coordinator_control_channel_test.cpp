// The coordinator with the real control-channel router: the client's handshake and media.

#include <gtest/gtest.h>

#include "coordinator_fakes.h"
#include "host_app/router/host_input_command_router.h"

namespace norvane::test {
namespace {

using Phase = HostSessionCoordinator::SessionPhase;

const Date kWallClock{818885164.0};

class IgnoredInput : public InputInjectionServiceProtocol {
 public:
  asio::awaitable<void> inject(InputCommand) override { co_return; }
  asio::awaitable<void> perform(ShortcutCommand) override { co_return; }
};

TEST(CoordinatorControlChannel, AHandshakeSentAsSoonAsTheAnswerArrivesPromotesTheConnection) {
  // Owned by the coordinator, so that it goes before the io_context its strand runs on.
  HostInputCommandRouter* router = nullptr;
  CoordinatorHarness h("handshake", [&](CoordinatorHarness& harness) {
    auto created = HostInputCommandRouter::create(
        std::make_shared<IgnoredInput>(), harness.manager, harness.eventLog,
        [] { return SessionControlMode::fullControl; },
        HostInputCommandRouter::Environment{harness.io.get_executor(), harness.timers.get(),
                                            [] { return kWallClock; }});
    router = created.get();
    return created;
  });
  h.wallClock = [] { return kWallClock; };
  const Uuid client = Uuid::random();
  const Uuid session = Uuid::random();
  h.run(h.coordinator->startSession());
  h.trustClient(client);
  // The client sends its handshake the moment the answer reaches it, before the host has started
  // its pipeline; the transport does not replay what nobody was subscribed to.
  h.signaling->onAnswer = [&] {
    DataChannelEnvelope auth = DataChannelEnvelope::controlAuth({session, kToken});
    auth.timestamp = kWallClock;
    h.manager->received.send({auth, 5});
  };
  h.signaling->deliver(CoordinatorHarness::message(
      SignalingEvent::offer(CoordinatorHarness::offer(session)), client));
  h.settle();

  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  EXPECT_EQ(h.manager->promotions, std::vector<std::uint64_t>{5});
  // The pipeline start did not arm the router again, which would forget the handshake.
  EXPECT_TRUE(router->isControlChannelAuthenticated());

  h.run(h.coordinator->stopSession());
  EXPECT_FALSE(router->isControlChannelAuthenticated());
}

}  // namespace
}  // namespace norvane::test
