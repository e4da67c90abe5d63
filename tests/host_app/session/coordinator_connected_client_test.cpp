// Whom the coordinator names as the connected client: only a client whose session it has
// answered. A stranger's request names nobody while it waits, and nothing of it is left however
// it ends; an approved one is named once its session has been answered, until that session ends.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator_fakes.h"

namespace norvane::test {
namespace {

using Phase = HostSessionCoordinator::SessionPhase;
using namespace std::chrono_literals;

const std::string kRequesterName = "J\u00fcrgen";
const std::string kRequesterKey(64, 'e');
constexpr std::uint64_t kRequesterConnection = 1;

// Every value the coordinator published for its connected client since the last call.
class ClientNames {
 public:
  explicit ClientNames(HostSessionCoordinator& coordinator)
      : subscription_(coordinator.connectedClientNameUpdates()) {}
  std::vector<std::optional<std::string>> take() {
    std::vector<std::optional<std::string>> seen;
    while (auto name = subscription_.tryNext()) seen.push_back(*name);
    return seen;
  }

 private:
  Observable<std::optional<std::string>>::Subscription subscription_;
};

bool allNobody(const std::vector<std::optional<std::string>>& names) {
  for (const auto& name : names)
    if (name) return false;
  return true;
}

// A started host whose user answers the stranger's prompt when `answer` is given, the stranger's
// request waiting for two seconds, and the names published since it came.
struct WaitingRequest {
  explicit WaitingRequest(const std::string& name) : h(name) {
    h.trustGate->setApprovalHandler(
        [this](Uuid, std::string, std::string, PeerTrustGate::Duration) -> asio::awaitable<bool> {
          while (!answer) co_await h.timers->sleep(100ms);
          co_return *answer;
        });
    h.run(h.coordinator->startSession());
    names.emplace(*h.coordinator);
    h.signaling->onAnswer = [this] { beforeTheAnswer = names->take(); };
    h.signaling->deliver(CoordinatorHarness::message(
                             SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                             Uuid::random(), kRequesterName, kRequesterKey),
                         kRequesterConnection);
    h.settle();
    h.advance(2s);
  }

  std::optional<bool> answer;  // outlives the harness, whose gate's handler reads it
  CoordinatorHarness h;
  std::optional<ClientNames> names;
  std::vector<std::optional<std::string>> beforeTheAnswer;
};

TEST(CoordinatorConnectedClient, AStrangersRequestNamesNobodyWhileItWaitsOrOnceItEnds) {
  struct Case {
    const char* name;
    std::function<void(WaitingRequest&)> end;
  };
  const Case cases[] = {
      {"withdrawn",
       [](WaitingRequest& r) {
         r.h.signaling->closed.insert(kRequesterConnection);
         r.h.advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
       }},
      {"rejected",
       [](WaitingRequest& r) {
         r.answer = false;
         r.h.advance(100ms);
       }},
      {"timed out",
       [](WaitingRequest& r) { r.h.advance(HostSessionCoordinator::trustPromptTimeout); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingRequest r(std::string("client-name-") + c.name);
    CoordinatorHarness& h = r.h;
    ASSERT_EQ(h.coordinator->phase(), Phase::trustPending);
    ASSERT_TRUE(h.trustGate->pendingPromptPeerID());
    EXPECT_TRUE(allNobody(r.names->take())) << "while the request waits";

    c.end(r);
    EXPECT_FALSE(h.trustGate->pendingPromptPeerID());
    EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
    h.advance(2s);
    EXPECT_TRUE(allNobody(r.names->take())) << "once it ended";
    EXPECT_EQ(h.coordinator->connectedClientName(), std::nullopt);
    EXPECT_TRUE(h.signaling->answers.empty());
  }
}

// Approved, the stranger is named from the moment its answer has gone out, through the session,
// and no longer once the session ends (here: its client gone for the whole grace).
TEST(CoordinatorConnectedClient, AnApprovedClientIsNamedFromItsAnswerUntilItsSessionEnds) {
  WaitingRequest r("client-name-approved");
  CoordinatorHarness& h = r.h;
  ASSERT_EQ(h.coordinator->phase(), Phase::trustPending);

  r.answer = true;
  h.advance(100ms);
  ASSERT_EQ(h.signaling->answers.size(), 1u);
  EXPECT_TRUE(allNobody(r.beforeTheAnswer)) << "named before the host answered";
  h.manager->setChannel(DataChannelState::open);
  h.manager->setConnection(ConnectionState::connected);
  h.settle();
  ASSERT_EQ(h.coordinator->phase(), Phase::streaming);
  EXPECT_EQ(h.coordinator->connectedClientName(), kRequesterName);
  EXPECT_EQ(r.names->take(), (std::vector<std::optional<std::string>>{kRequesterName}));

  h.manager->setConnection(ConnectionState::disconnected);
  h.settle();
  h.advance(20s);
  ASSERT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  EXPECT_EQ(h.coordinator->connectedClientName(), std::nullopt);
}

}  // namespace
}  // namespace norvane::test
